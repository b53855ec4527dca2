// The BT panel targets against the panel stand-in, which checks each request's token against the
// panel's key and clock and keeps what was installed where.
#include "deploy/btpanel.h"

#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "crypto/encoding.h"
#include "deploy/deploy_env.h"
#include "deploy/dispatcher.h"
#include "fakes/btpanel.h"

namespace quillon::deploy {
namespace {

using core::Json;
using testing::DeployEnv;
using testing::kTestCert;
using testing::kTestKey;

class BtPanelTarget : public ::testing::Test {
 protected:
  // A credential record for the panel; the url carries a path and a query that must be dropped.
  std::string Access(std::string api_key = "bt-panel-api-key", std::string ignore_ssl = "") {
    return env_.AddAccess({{"url", panel_.Url("/some/path?x=1")},
                           {"api_key", std::move(api_key)},
                           {"ignore_ssl", std::move(ignore_ssl)}});
  }
  Json Target(const std::string& provider, const std::string& site = "") {
    Json fields = {{"provider", provider}};
    if (!site.empty()) fields["siteName"] = site;
    return DeployEnv::Target(fields, Access());
  }

  DeployEnv env_;
  fakes::BtPanelServer panel_;
};

TEST_F(BtPanelTarget, SiteInstallsOneStoredCertificateOnEveryNamedSite) {
  panel_.AddSite(1, "a.example.test");
  panel_.AddSite(2, "b.example.test");
  Json config = Target("btpanel-site", "a.example.test,b.example.test");
  ASSERT_TRUE(Deploy(config, env_.logger()).has_value());
  EXPECT_TRUE(env_.RunLog().ends_with(" - 部署到宝塔面板网站...\n")) << env_.RunLog();

  const auto calls = panel_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].target, "/ssl/cert/save_cert");
  EXPECT_EQ(calls[1].target, "/ssl?action=SetBatchCertToSite");
  const std::string hash = panel_.Store().begin()->first;
  EXPECT_EQ(calls[1].form.at("BatchInfo"), R"([{"siteName":"a.example.test","ssl_hash":")" + hash +
                                               R"("},{"siteName":"b.example.test","ssl_hash":")" +
                                               hash + R"("}])");
  for (const auto& call : calls) {
    EXPECT_TRUE(call.token_ok);
    EXPECT_EQ(call.content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(call.user_agent, kBrowserUserAgent);
  }
  // Names in ascending order, values form-encoded.
  EXPECT_TRUE(calls[0].body.starts_with("csr=-----BEGIN+CERTIFICATE-----%0ALEAF%0A"))
      << calls[0].body;
  EXPECT_NE(calls[0].body.find("&key=-----BEGIN+PRIVATE+KEY-----"), std::string::npos);
  EXPECT_NE(calls[0].body.find("&request_time="), std::string::npos);
  const auto installed = panel_.InstalledOn();
  ASSERT_EQ(installed.size(), 2u);
  EXPECT_EQ(installed.at("b.example.test").cert, kTestCert);
  EXPECT_EQ(installed.at("b.example.test").key, kTestKey);
}

TEST_F(BtPanelTarget, SiteNamesKeepTheirBlanks) {
  panel_.AddSite(1, "a.example.test");
  Json config = Target("btpanel-site", "a.example.test, b.example.test");
  auto result = DeployBtSite(config);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "证书部署失败: 请求出错: 网站[ b.example.test]不存在");
  EXPECT_NE(panel_.Calls().back().form.at("BatchInfo").find(R"("siteName":" b.example.test")"),
            std::string::npos);
  EXPECT_EQ(panel_.Store().size(), 1u);  // the upload stays in the store
}

TEST_F(BtPanelTarget, SuccessNeedsStatusTrue) {
  const std::string path = "/config?action=SetPanelSSL";
  struct Case {
    std::string answer;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      // Only status true confirms the change.
      {R"({"status":true,"msg":"ok"})", ""},
      {R"({"msg":"no status, whatever else"})",
       R"(证书部署失败: 返回值缺少status: true，无法确认成功: {"msg":"no status, whatever else"})"},
      {"{}", "证书部署失败: 返回值缺少status: true，无法确认成功: {}"},
      {R"({"status":null})",
       R"(证书部署失败: 返回值缺少status: true，无法确认成功: {"status":null})"},
      {R"({"status":"true"})",
       R"(证书部署失败: 返回值缺少status: true，无法确认成功: {"status":"true"})"},
      {R"({"status":false,"msg":"面板拒绝"})", "证书部署失败: 请求出错: 面板拒绝"},
      {R"({"status":false,"msg":{"code":7}})", R"(证书部署失败: 请求出错: {"code":7})"},
  };
  for (const Case& c : cases) {
    panel_.SetAnswer(path, c.answer);
    Json config = Target("btpanel");
    auto result = DeployBt(config);
    EXPECT_EQ(result.has_value() ? "" : result.error().Message(), c.error) << c.answer;
  }
  const auto last = panel_.Calls().back();
  EXPECT_EQ(last.target, path);
  EXPECT_EQ(last.form.at("cert_type"), "1");
  EXPECT_EQ(last.form.at("privateKey"), kTestKey);
  EXPECT_EQ(last.form.at("certPem"), kTestCert);

  panel_.SetAnswer(path, "<html>502 Bad Gateway</html>");
  Json config = Target("btpanel");
  auto html = DeployBt(config);
  ASSERT_FALSE(html.has_value());
  EXPECT_TRUE(html.error().Message().starts_with("证书部署失败: 返回值解析失败: "));
  EXPECT_TRUE(html.error().Message().ends_with("，<html>502 Bad Gateway</html>"))
      << html.error().Message();
}

TEST_F(BtPanelTarget, WindowsVariantResolvesTheFirstSiteOfThatName) {
  panel_.AddSite(3, "other.example.test");
  panel_.AddSite(7, "a.example.test");
  panel_.AddSite(9, "a.example.test");
  Json config = Target("btpanel-site-win", "a.example.test");
  ASSERT_TRUE(DeployBtSiteWin(config).has_value());
  const auto calls = panel_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].target, "/datalist/get_data_list");
  EXPECT_EQ(calls[0].form.at("limit"), "1000");
  EXPECT_EQ(calls[1].target, "/site/set_site_ssl");
  EXPECT_EQ(calls[1].form.at("siteid"), "7");
  EXPECT_EQ(calls[1].form.at("status"), "true");
  EXPECT_EQ(panel_.InstalledOn().at("site-id:7").cert, kTestCert);

  const std::string provider_id = Access();
  EXPECT_EQ(btpanel::BtPanelSiteId(provider_id, "A.example.test").error().Message(),
            "未找到名称为A.example.test的站点");
  // Rows of other shapes are passed over; a fractional id loses its fraction.
  panel_.SetAnswer("/datalist/get_data_list",
                   R"({"data":[7,{"id":"5","name":"x"},{"id":6.9,"name":"x"}]})");
  EXPECT_EQ(btpanel::BtPanelSiteId(provider_id, "x").value_or(-1), 6);
  panel_.SetAnswer("/datalist/get_data_list", R"({"data":{"id":1}})");
  EXPECT_EQ(btpanel::BtPanelSiteId(provider_id, "x").error().Message(),
            "响应数据格式错误：data字段不存在或不是数组");
}

TEST_F(BtPanelTarget, SingleAndDockerSitesPostTheirOwnPaths) {
  panel_.AddSite(1, "a.example.test");
  for (const auto& [key, path] : std::vector<std::pair<std::string, std::string>>{
           {"btpanel-singlesite", "/site?action=SetSSL"},
           {"btpanel-dockersite", "/mod/docker/com/set_ssl"}}) {
    Json config = Target(key, "a.example.test");
    ASSERT_TRUE(Deploy(config, env_.logger()).has_value()) << key;
    const auto call = panel_.Calls().back();
    EXPECT_EQ(call.target, path);
    EXPECT_EQ(call.form.at("siteName"), "a.example.test");
    EXPECT_EQ(call.form.at("csr"), kTestCert);
    EXPECT_EQ(call.form.at("key"), kTestKey);
  }
}

TEST_F(BtPanelTarget, ChecksComeBeforeAnyRequest) {
  const std::string id = Access();
  const Json cert = {{"key", kTestKey}, {"cert", kTestCert}};
  struct Case {
    Json config;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"provider_id", id}, {"siteName", "a"}}, "证书不存在"},
      {{{"certificate", {{"cert", kTestCert}}}, {"provider_id", id}}, "证书错误：key"},
      {{{"certificate", {{"key", kTestKey}, {"cert", 1}}}}, "证书错误：cert"},
      {{{"certificate", cert}, {"siteName", "a"}}, "参数错误：provider_id"},
      {{{"certificate", cert}, {"provider_id", id}, {"siteName", 5}}, "参数错误：siteName"},
      {{{"certificate", cert}, {"provider_id", id}}, "参数错误：siteName"},
  };
  for (const auto operation :
       {&DeployBtSite, &DeployBtSiteWin, &DeployBtSingleSite, &DeployBtDockerSite}) {
    for (const Case& c : cases) {
      Json config = c.config;
      EXPECT_EQ(operation(config).error().Message(), c.error) << c.config.dump();
    }
  }
  EXPECT_TRUE(panel_.Calls().empty());

  // The credential record is read at the first request; its failure is worded by the operation.
  Json missing = DeployEnv::Target({{"provider", "btpanel"}}, "999");
  EXPECT_EQ(DeployBt(missing).error().Message(), "证书部署失败: API授权不存在：999");
  Json upload = DeployEnv::Target({{"siteName", "a"}}, "999");
  EXPECT_EQ(DeployBtSite(upload).error().Message(), "证书上传失败: API授权不存在：999");
  Json stale = DeployEnv::Target({}, Access("not-the-key"));
  EXPECT_EQ(DeployBt(stale).error().Message(), "证书部署失败: 请求出错: 密钥校验失败");
}

TEST_F(BtPanelTarget, AnswersAreQuotedShortAndWithoutSecrets) {
  // A panel that echoes the key, the key's hash (which signs requests) and a long tail.
  const std::string path = "/config?action=SetPanelSSL";
  Json config = Target("btpanel");
  const std::string token = crypto::HexEncode(crypto::Md5("bt-panel-api-key"));
  panel_.SetAnswer(path, "<html>bt-panel-api-key " + token + " " + std::string(4000, 'x'));
  const std::string text = DeployBt(config).error().Message();
  EXPECT_TRUE(text.starts_with("证书部署失败: 返回值解析失败: ")) << text;
  EXPECT_EQ(text.find("bt-panel-api-key"), std::string::npos) << text;
  EXPECT_EQ(text.find(token), std::string::npos) << text;
  EXPECT_LT(text.size(), 1024u);
  EXPECT_TRUE(text.ends_with("…")) << text;

  panel_.SetAnswer(path, Json{{"status", false}, {"msg", std::string(4000, 'y')}}.dump());
  EXPECT_LT(DeployBt(config).error().Message().size(), 1024u);
}

TEST_F(BtPanelTarget, TokensDependOnlyOnTheSecond) {
  EXPECT_EQ(btpanel::GenerateSignature("1700000000", "bt-panel-api-key"),
            "55c176582ecf86e957928211c9e5ff66");  // computed independently
  panel_.AddSite(1, "a.example.test");
  // btpanel-site makes two requests; retried until both fall within one second.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Json config = Target("btpanel-site", "a.example.test");
    ASSERT_TRUE(DeployBtSite(config).has_value());
    const auto calls = panel_.Calls();
    const auto& first = calls[calls.size() - 2].form;
    const auto& second = calls.back().form;
    if (first.at("request_time") != second.at("request_time")) continue;
    EXPECT_EQ(first.at("request_token"), second.at("request_token"));
    return;
  }
  ADD_FAILURE() << "no two requests within one second";
}

TEST(BtPanelTls, IgnoreSslDecidesWhetherThePanelCertificateIsVerified) {
  DeployEnv env;
  fakes::BtPanelServer panel({.tls = quillon::testing::MakeTestPki()});
  for (const auto& [ignore_ssl, works] : std::vector<std::pair<std::string, bool>>{
           {"1", true}, {"true", true}, {"10", false}, {"0", false}, {"", false}}) {
    const std::string id = env.AddAccess(
        {{"url", panel.Url("/")}, {"api_key", "bt-panel-api-key"}, {"ignore_ssl", ignore_ssl}});
    Json config = DeployEnv::Target({}, id);
    auto result = DeployBt(config);
    EXPECT_EQ(result.has_value(), works) << ignore_ssl;
    if (!works) {
      EXPECT_TRUE(result.error().Message().starts_with("证书部署失败: 请求BT失败: Post \"https://"))
          << result.error().Message();
    }
  }
}

}  // namespace
}  // namespace quillon::deploy

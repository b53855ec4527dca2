// The BT WAF target against the WAF stand-in, which checks each request's header token against
// the WAF's key and clock and keeps what each site was switched to.
#include "deploy/btwaf.h"

#include <gtest/gtest.h>

#include "deploy/deploy_env.h"
#include "deploy/dispatcher.h"
#include "fakes/btwaf.h"

namespace quillon::deploy {
namespace {

using core::Json;
using testing::DeployEnv;
using testing::kTestCert;
using testing::kTestKey;

class BtWafTarget : public ::testing::Test {
 protected:
  std::string Access(std::string api_key = "bt-waf-api-key") {
    return env_.AddAccess({{"url", waf_.Url("/admin?x=1")}, {"api_key", std::move(api_key)}});
  }
  Json Target(const std::string& site) {
    return DeployEnv::Target({{"provider", "btwaf-site"}, {"siteName", site}}, Access());
  }

  DeployEnv env_;
  fakes::BtWafServer waf_;
};

TEST_F(BtWafTarget, SwitchesTheLastSiteOfThatNameToHttpsOn443) {
  // The WAF's search also returns names that merely contain the one asked for.
  waf_.AddSite("11", "shop & blog.example.test");
  waf_.AddSite("12", "shop & blog.example.test.cn");
  waf_.AddSite("13", "shop & blog.example.test");
  Json config = Target("shop & blog.example.test");
  ASSERT_TRUE(Deploy(config, env_.logger()).has_value());
  EXPECT_TRUE(env_.RunLog().ends_with(" - 部署到宝塔WAF面板网站...\n")) << env_.RunLog();

  const auto calls = waf_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].target, "/api/wafmastersite/get_site_list");
  EXPECT_EQ(calls[0].body, R"({"p":1,"p_size":100,"site_name":"shop \u0026 blog.example.test"})");
  EXPECT_EQ(calls[1].target, "/api/wafmastersite/modify_site");
  EXPECT_EQ(
      Json::parse(calls[1].body),
      Json({{"site_id", "13"},
            {"types", "openCert"},
            {"server",
             {{"listen_ssl_port", Json::array({"443"})},
              {"ssl", {{"full_chain", kTestCert}, {"private_key", kTestKey}, {"is_ssl", 1}}}}}}));
  for (const auto& call : calls) {
    EXPECT_TRUE(call.token_ok);
    EXPECT_EQ(call.content_type, "application/json");
    EXPECT_EQ(call.user_agent, kBrowserUserAgent);
  }
  const auto https = waf_.HttpsBySiteId();
  ASSERT_EQ(https.size(), 1u);
  EXPECT_EQ(https.at("13").ports, std::vector<std::string>{"443"});
  EXPECT_EQ(https.at("13").full_chain, kTestCert);
  EXPECT_EQ(https.at("13").private_key, kTestKey);
}

TEST_F(BtWafTarget, SuccessNeedsCodeZero) {
  waf_.AddSite("1", "a.example.test");
  const std::string path = "/api/wafmastersite/modify_site";
  struct Case {
    std::string answer;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {R"({"code":0,"res":{"anything":true}})", ""},
      // No code: nothing confirms the change.
      {R"({"res":"no code"})", R"(证书部署失败: 返回值缺少code，无法确认成功: {"res":"no code"})"},
      {R"({"code":null})", R"(证书部署失败: 返回值缺少code，无法确认成功: {"code":null})"},
      {"{}", "证书部署失败: 返回值缺少code，无法确认成功: {}"},
      {R"({"code":1,"res":"网站已停止"})", "证书部署失败: 请求出错: 网站已停止"},
      {R"({"code":-1,"res":{"why":"x"}})", R"(证书部署失败: 请求出错: {"why":"x"})"},
      {R"({"code":"0","res":"a code as text"})", "证书部署失败: 请求出错: a code as text"},
  };
  for (const Case& c : cases) {
    waf_.SetAnswer(path, c.answer);
    Json config = Target("a.example.test");
    auto result = DeployBtWafSite(config);
    EXPECT_EQ(result.has_value() ? "" : result.error().Message(), c.error) << c.answer;
  }
  waf_.SetAnswer(path, "<html>502</html>");
  Json config = Target("a.example.test");
  EXPECT_TRUE(
      DeployBtWafSite(config).error().Message().starts_with("证书部署失败: 返回值解析失败: "));

  // The WAF's own refusal of a wrong key, through the request's text.
  EXPECT_EQ(btwaf::RequestBtWaf(Json::object(), "POST", Access("not-the-key"),
                                "api/wafmastersite/get_site_list")
                .error()
                .Message(),
            "请求出错: API密钥校验失败");
}

TEST_F(BtWafTarget, AMissingSiteAndAFailedSearchReadAlike) {
  waf_.AddSite("1", "a.example.test");
  waf_.AddSite("", "b.example.test");  // a site without an id is no site
  for (const std::string name : {"A.example.test", "b.example.test", "a.example"}) {
    Json config = Target(name);
    EXPECT_EQ(DeployBtWafSite(config).error().Message(), "宝塔WAF找不到网站名称：" + name);
  }
  Json wrong_key = DeployEnv::Target({{"siteName", "a.example.test"}}, Access("not-the-key"));
  EXPECT_EQ(DeployBtWafSite(wrong_key).error().Message(), "宝塔WAF找不到网站名称：a.example.test");
  // Lists of other shapes: nothing found, and entries that are no site are passed over.
  for (const std::string answer :
       {R"({"code":0,"res":"text"})", R"({"code":0,"res":{"list":{"site_id":"1"}}})",
        R"({"code":0,"res":{"list":[1,"a",{"site_name":"a.example.test","site_id":1}]}})"}) {
    waf_.SetAnswer("/api/wafmastersite/get_site_list", answer);
    Json config = Target("a.example.test");
    EXPECT_EQ(DeployBtWafSite(config).error().Message(), "宝塔WAF找不到网站名称：a.example.test")
        << answer;
  }
  for (const auto& call : waf_.Calls()) EXPECT_NE(call.target, "/api/wafmastersite/modify_site");
}

TEST_F(BtWafTarget, ChecksComeBeforeAnyRequest) {
  const std::string id = Access();
  const Json cert = {{"key", kTestKey}, {"cert", kTestCert}};
  for (const auto& [config, error] : std::vector<std::pair<Json, std::string>>{
           {{{"provider_id", id}, {"siteName", "a"}}, "证书不存在"},
           {{{"certificate", {{"cert", kTestCert}}}, {"provider_id", id}}, "证书错误：key"},
           {{{"certificate", {{"key", kTestKey}}}}, "证书错误：cert"},
           {{{"certificate", cert}, {"siteName", "a"}}, "参数错误：provider_id"},
           {{{"certificate", cert}, {"provider_id", id}, {"siteName", 1}}, "参数错误：siteName"},
       }) {
    Json copy = config;
    EXPECT_EQ(DeployBtWafSite(copy).error().Message(), error) << config.dump();
  }
  EXPECT_TRUE(waf_.Calls().empty());
}

TEST(BtWafToken, IsTheBtPanelSignature) {
  // The BT panel's request_token for the same second and key, computed independently.
  EXPECT_EQ(btwaf::BfWafToken("1700000000", "bt-panel-api-key"),
            "55c176582ecf86e957928211c9e5ff66");
}

}  // namespace
}  // namespace quillon::deploy

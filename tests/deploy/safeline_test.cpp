// The SafeLine WAF targets against the WAF stand-in, which checks the API token header and keeps
// the applications, the certificate store and the management interface's certificate.
#include "deploy/safeline.h"

#include <gtest/gtest.h>

#include <sstream>

#include "deploy/deploy_env.h"
#include "deploy/dispatcher.h"
#include "fakes/safeline.h"

namespace quillon::deploy {
namespace {

using core::Json;
using testing::DeployEnv;
using testing::kTestCert;
using testing::kTestKey;

class SafeLineTarget : public ::testing::Test {
 protected:
  std::string Access(std::string token = "safeline-api-token") {
    return env_.AddAccess({{"url", waf_.Url("/console/?x=1")}, {"api_token", std::move(token)}});
  }
  Json Target(const std::string& provider, const std::string& site = "") {
    Json fields = {{"provider", provider}};
    if (!site.empty()) fields["siteName"] = site;
    return DeployEnv::Target(fields, Access());
  }
  // The messages of the run log's DEBUG lines.
  std::vector<std::string> DebugLines() const {
    std::vector<std::string> lines;
    std::istringstream in(env_.RunLog());
    for (std::string line; std::getline(in, line);) {
      const auto dash = line.find(" - ");
      if (line.starts_with("[DEBUG] ") && dash != std::string::npos) {
        lines.push_back(line.substr(dash + 3));
      }
    }
    return lines;
  }

  DeployEnv env_;
  fakes::SafeLineServer waf_;
};

TEST_F(SafeLineTarget, PanelUploadsAndSwitchesTheManagementCertificate) {
  Json config = Target("safeline-panel");
  ASSERT_TRUE(Deploy(config, env_.logger()).has_value());
  EXPECT_EQ(DebugLines(), std::vector<std::string>{"部署雷池WAF面板..."});

  const auto calls = waf_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].target, "/api/open/cert");
  EXPECT_EQ(calls[0].body,
            Json({{"type", 2}, {"manual", {{"crt", kTestCert}, {"key", kTestKey}}}}));
  EXPECT_EQ(calls[1].method, "PUT");
  EXPECT_EQ(calls[1].target, "/api/open/system");
  EXPECT_EQ(calls[1].body, Json({{"cert_id", 100}}));
  for (const auto& call : calls) {
    EXPECT_TRUE(call.token_ok);
    EXPECT_EQ(call.content_type, "application/json");
    EXPECT_EQ(call.user_agent, kBrowserUserAgent);
  }
  EXPECT_EQ(waf_.SystemCertId(), 100);
  EXPECT_EQ(waf_.Store().at(100).crt, kTestCert);

  // A refused upload ends before the system is touched.
  waf_.SetAnswer("POST", "/api/open/cert",
                 {400, R"({"data":null,"err":"invalid-param","msg":"证书格式错误"})"});
  Json refused = Target("safeline-panel");
  EXPECT_EQ(DeploySafeLineWaf(refused).error().Message(), "证书部署失败: 请求出错: 证书格式错误");
  EXPECT_EQ(waf_.Calls().back().target, "/api/open/cert");
}

TEST_F(SafeLineTarget, SiteWithACertificateReplacesItInPlace) {
  waf_.AddApp(1, "shop & blog", 9);
  waf_.AddApp(2, "shop & blog 2", 6);  // found by the search, but not this name
  waf_.AddApp(3, "shop & blog", 5);
  Json config = Target("safeline-site", "shop & blog");
  ASSERT_TRUE(Deploy(config, env_.logger()).has_value());
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"部署雷池WAF网站...",
                                                    "网站已启用SSL 证书ID：5 更新证书中..."}));

  const auto calls = waf_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_EQ(calls[0].target, "/api/open/site?page=1&page_size=100&site=shop+%26+blog");
  EXPECT_EQ(calls[0].query.at("site"), "shop & blog");
  EXPECT_EQ(calls[0].body, Json::object());
  EXPECT_EQ(calls[1].body,
            Json({{"type", 2}, {"manual", {{"crt", kTestCert}, {"key", kTestKey}}}, {"id", 5}}));
  EXPECT_EQ(waf_.Store().at(5).crt, kTestCert);
  EXPECT_EQ(waf_.Store().at(9).crt, "OLD CERT");  // the first application of that name
  EXPECT_EQ(waf_.SystemCertId(), 0);
}

TEST_F(SafeLineTarget, SiteWithoutACertificateGetsOneToAttachByHand) {
  waf_.AddApp(1, "a b", 0);
  Json config = Target("safeline-site", "a b");
  ASSERT_TRUE(DeploySafeLineWafSite(config, env_.logger()).has_value());
  EXPECT_EQ(DebugLines(),
            (std::vector<std::string>{"网站a b未启用SSL,上传证书中...",
                                      "网站a b上传成功 证书ID：100 请手动添加至网站中"}));
  const auto calls = waf_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[1].body.contains("id"));
  EXPECT_EQ(waf_.Store().at(100).key, kTestKey);
}

TEST_F(SafeLineTarget, MissingApplicationsAndFailedSearches) {
  waf_.AddApp(1, "a.example.test", 0);
  // A search that lists nothing of that exact name, and one that fails or lacks the list.
  Json config = Target("safeline-site", "A.example.test");
  EXPECT_EQ(DeploySafeLineWafSite(config, env_.logger()).error().Message(),
            "雷池WAF 找不到应用名称：A.example.test");
  Json wrong = DeployEnv::Target({{"siteName", "a.example.test"}}, Access("not-the-token"));
  EXPECT_EQ(DeploySafeLineWafSite(wrong, env_.logger()).error().Message(),
            "雷池WAF找不到网站名称：a.example.test");
  for (const std::string answer : {R"({"data":{"total":0},"msg":""})", R"({"data":[],"msg":""})",
                                   R"({"data":{"data":{}},"msg":""})"}) {
    waf_.SetAnswer("GET", "/api/open/site", {200, answer});
    Json again = Target("safeline-site", "a.example.test");
    EXPECT_EQ(DeploySafeLineWafSite(again, env_.logger()).error().Message(),
              "雷池WAF找不到网站名称：a.example.test")
        << answer;
  }
  // The token refusal itself, through the request's text.
  EXPECT_EQ(
      safeline::RequestSafeLineWaf(Json::object(), "GET", Access("not-the-token"), "api/open/site")
          .error()
          .Message(),
      "请求出错: API Token 无效");
}

TEST_F(SafeLineTarget, AnswersOfOtherShapes) {
  const std::string id = Access();
  struct Case {
    std::string answer;
    std::string result;  // the certificate id, or the error
  };
  for (const Case& c : std::vector<Case>{
           {R"({"data":12,"msg":""})", "12"},
           // Without msg the answer confirms nothing; an id of 0 is no certificate.
           {R"({"data":12})", R"(返回值缺少msg，无法确认成功: {"data":12})"},
           {R"({"data":0,"msg":""})", "返回的证书ID无效: 0"},
           {R"({"data":12.9,"msg":null})", "12"},
           {R"({"data":"12","msg":""})", "返回的证书ID无效: 12"},
           {R"({"msg":""})", "返回的证书ID无效: "},
           {R"({"data":12,"msg":7})", "请求出错: 7"},
           {R"({"data":null,"err":"x","msg":"证书已过期"})", "请求出错: 证书已过期"},
       }) {
    waf_.SetAnswer("POST", "/api/open/cert", {200, c.answer});
    const auto uploaded = safeline::UploadSafeLineCert(kTestKey, kTestCert, id, 0);
    EXPECT_EQ(uploaded ? std::to_string(*uploaded) : uploaded.error().Message(), c.result)
        << c.answer;
  }

  // Applications: entries that are no object are passed over; cert_id decides by its number.
  const auto site_answer = [](const Json& app) {
    return Json{{"data", {{"data", Json::array({"junk", 3, app})}}}, {"msg", ""}}.dump();
  };
  waf_.SetAnswer("POST", "/api/open/cert", {200, R"({"data":31,"msg":""})"});
  for (const auto& [app, error] : std::vector<std::pair<Json, std::string>>{
           {{{"comment", "a"}, {"cert_id", 5.5}}, ""},
           {{{"comment", "a"}, {"cert_id", nullptr}}, ""},
           {{{"comment", "a"}}, ""},
           {{{"comment", "a"}, {"cert_id", "5"}}, "网站a的证书ID无效：5"},
       }) {
    waf_.SetAnswer("GET", "/api/open/site", {200, site_answer(app)});
    Json config = Target("safeline-site", "a");
    const auto result = DeploySafeLineWafSite(config, env_.logger());
    EXPECT_EQ(result ? "" : result.error().Message(), error) << app.dump();
  }
  const auto lines = DebugLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "网站已启用SSL 证书ID：5 更新证书中...");  // 5.5 read as 5
  EXPECT_EQ(lines[1], "网站a未启用SSL,上传证书中...");

  // A failed upload for a site names the site.
  waf_.SetAnswer("POST", "/api/open/cert", {404, R"({"data":null,"err":"x","msg":"证书不存在"})"});
  waf_.SetAnswer("GET", "/api/open/site", {200, site_answer({{"comment", "a"}, {"cert_id", 8}})});
  Json config = Target("safeline-site", "a");
  EXPECT_EQ(DeploySafeLineWafSite(config, env_.logger()).error().Message(),
            "网站a上传证书失败...：请求出错: 证书不存在");
}

TEST_F(SafeLineTarget, ChecksComeBeforeAnyRequest) {
  const std::string id = Access();
  const Json cert = {{"key", kTestKey}, {"cert", kTestCert}};
  for (const auto& [config, error] : std::vector<std::pair<Json, std::string>>{
           {{{"provider_id", id}, {"siteName", "a"}}, "证书不存在"},
           {{{"certificate", {{"cert", kTestCert}}}, {"provider_id", id}}, "证书错误：key"},
           {{{"certificate", {{"key", kTestKey}}}}, "证书错误：cert"},
           {{{"certificate", cert}, {"siteName", "a"}}, "参数错误：provider_id"},
       }) {
    Json panel = config, site = config;
    EXPECT_EQ(DeploySafeLineWaf(panel).error().Message(), error) << config.dump();
    EXPECT_EQ(DeploySafeLineWafSite(site, env_.logger()).error().Message(), error);
  }
  Json no_name = DeployEnv::Target({{"siteName", Json::array()}}, id);
  EXPECT_EQ(DeploySafeLineWafSite(no_name, env_.logger()).error().Message(), "参数错误：siteName");
  EXPECT_TRUE(waf_.Calls().empty());
}

}  // namespace
}  // namespace quillon::deploy

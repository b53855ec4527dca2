// The LeCDN target against a stand-in server that hands out session tokens at login and checks
// them as bearer and cookie on every later call.
#include "deploy/lecdn.h"

#include <gtest/gtest.h>

#include <chrono>

#include "acme/scoped_env.h"
#include "deploy/deploy_env.h"
#include "deploy/dispatcher.h"
#include "fakes/lecdn.h"
#include "fakes/raw_http.h"
#include "fakes/stand_in_kit.h"

namespace quillon::deploy {
namespace {

using core::Json;
using testing::DeployEnv;

// Takes the LeCDN target through login, certificate list, upload, lookup of the site's domains and
// the PUT that enables the certificate on one of them. The certificate's name is built from its
// fingerprint, which is how a later run recognises an earlier upload and skips its own. The
// fixture supplies a site with two domains and configs that refer to a stored login; the tests
// compare the server's certificates, enabled pairs and request order. The failure tests vary the
// url, password, site or domain and expect the error to name the step.
class LecdnTarget : public ::testing::Test {
 protected:
  // The wanted domain is second in the site, so code that simply took the first entry would enable
  // the certificate on 31 instead of 32.
  LecdnTarget() { server_.AddSite(3, {{"www.example.test", 31}, {"cdn.example.test", 32}}); }

  // The url and password are parameters so that a test can aim the same login at another server or
  // break it; the result is the id to put in provider_id.
  std::string Access(const std::string& url, const std::string& password = "lecdn-password") {
    return env_.AddAccess(
        {{"url", url}, {"username", "lecdn-admin"}, {"password", password}, {"ignore_ssl", ""}});
  }
  // Takes the site id as Json because the target accepts both the number 3 and the text "3", and
  // bad types have to be tried as well.
  Json Target(const Json& site_id = 3) {
    return {{"provider", "lecdn"},
            {"domain", "cdn.example.test"},
            {"site_id", site_id},
            {"provider_id", Access(server_.Url())},
            {"certificate", {{"key", pair_.key}, {"cert", pair_.cert}}}};
  }
  std::string Name() const { return "Kestrova-" + fakes::PemFingerprint(pair_.cert); }
  core::Status Run(Json target) { return Deploy(target, env_.logger()); }

  fakes::LecdnServer server_;
  DeployEnv env_;
  testing::KeyAndCert pair_ = testing::MakeKeyAndCert();
};

TEST_F(LecdnTarget, UploadsOnceUnderTheFingerprintNameAndEnablesItOnTheDomain) {
  // The site id as a number and as text; the second run finds the first run's upload.
  ASSERT_TRUE(Run(Target(3)));
  ASSERT_TRUE(Run(Target("3")));

  const auto certificates = server_.Certificates();
  ASSERT_EQ(certificates.size(), 1u);
  EXPECT_EQ(certificates[0].name, Name());
  EXPECT_EQ(certificates[0].key, pair_.key);
  EXPECT_EQ(certificates[0].pem, pair_.cert);
  // Compares the whole map, so an extra entry for the site's other domain, 31, would fail the test
  // as well.
  EXPECT_EQ(server_.Enabled(), (std::map<int64_t, int64_t>{{32, certificates[0].id}}));

  std::vector<std::string> requests;
  for (const auto& call : server_.Calls()) {
    requests.push_back(call.method + " " + call.target);
    // Login is the one request allowed without a token, since it is the call that obtains one.
    EXPECT_TRUE(call.authorized || call.target == "/prod-api/login") << call.target;
  }
  const std::vector<std::string> run = {
      "POST /prod-api/login", "GET /prod-api/certificate?current_page=1&total=9999&page_size=9999"};
  // Both runs open with login and list. The first adds upload, lookup and PUT for five requests,
  // the second only lookup and PUT for four, so nine are expected in all.
  std::vector<std::string> expected = run;
  expected.insert(expected.end(), {"POST /prod-api/certificate", "GET /prod-api/site/3/domain_name",
                                   "PUT /prod-api/site/3/domain_name/certificate"});
  expected.insert(expected.end(), run.begin(), run.end());
  expected.insert(expected.end(), {"GET /prod-api/site/3/domain_name",
                                   "PUT /prod-api/site/3/domain_name/certificate"});
  EXPECT_EQ(requests, expected);
  // GET carries a JSON null body like every other request.
  EXPECT_TRUE(server_.Calls()[1].body.is_null());
}

TEST_F(LecdnTarget, AFailingCertificateListIsAbsorbedByUploadingAgain) {
  // The certificate is already there under the right name, but the failing list hides it. The
  // target uploads a second one with that name, and the new one, at index 1, has to be enabled.
  server_.AddCertificate(Name());
  server_.FailCertificateList(500);
  ASSERT_TRUE(Run(Target()));
  const auto certificates = server_.Certificates();
  ASSERT_EQ(certificates.size(), 2u);
  EXPECT_EQ(certificates[1].pem, pair_.cert);
  EXPECT_EQ(server_.Enabled().at(32), certificates[1].id);
}

TEST_F(LecdnTarget, BadConfigurationsFailBeforeAnyRequest) {
  const Json base = Target();
  struct Case {
    Json changes;
    std::string error;
  };
  // The site id must be a number as a whole: "3x" is refused rather than read as 3, and empty
  // text, null and an array fail with the same message.
  for (const Case& c : std::vector<Case>{
           {{{"certificate", nullptr}}, "证书不存在"},
           // cert is checked before key.
           {{{"certificate", Json::object()}}, "证书错误：cert"},
           {{{"certificate", {{"cert", "c"}}}}, "证书错误：key"},
           {{{"provider_id", true}}, "参数错误：provider_id"},
           {{{"domain", ""}}, "参数错误：domain"},
           {{{"site_id", "3x"}}, "参数错误：site_id"},
           {{{"site_id", ""}}, "参数错误：site_id"},
           {{{"site_id", nullptr}}, "参数错误：site_id"},
           {{{"site_id", Json::array()}}, "参数错误：site_id"},
           {{{"provider_id", "999"}}, "API授权不存在：999"},
       }) {
    const auto result = Run(DeployEnv::Patched(base, c.changes));
    ASSERT_FALSE(result) << c.changes.dump();
    EXPECT_EQ(result.error().Message(), c.error) << c.changes.dump();
  }
  // Passes the presence checks but cannot be parsed as a certificate. The name is worked out
  // before login, so this failure also leaves the server without a call.
  Json not_pem = DeployEnv::Patched(base, {{"certificate", {{"key", "k"}, {"cert", "c"}}}});
  const auto result = Run(not_pem);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Message().starts_with("获取证书名称失败: "))
      << result.error().Message();
  EXPECT_TRUE(server_.Calls().empty());
}

TEST_F(LecdnTarget, FailuresOfEachStepAreWordedByTheStep) {
  auto wrong_login = Target();
  wrong_login["provider_id"] = Access(server_.Url(), "wrong");
  EXPECT_EQ(Run(wrong_login).error().Message(), "登录 LeCDN 失败: 登录失败: 请求失败，状态码：400");

  // The url is used as given: a trailing slash doubles the one of the path.
  auto slash = Target();
  slash["provider_id"] = Access(server_.Url("/"));
  EXPECT_EQ(Run(slash).error().Message(), "登录 LeCDN 失败: 登录失败: 请求失败，状态码：401");
  EXPECT_EQ(server_.Calls().back().target, "//prod-api/login");

  // Site 4 does not exist, which shows only after login and upload have succeeded, so this run
  // leaves its certificate on the server.
  EXPECT_EQ(Run(Target(4)).error().Message(),
            "获取域名列表失败: 获取域名列表失败: 请求失败，状态码：404");

  auto other = Target();
  other["domain"] = "img.example.test";
  EXPECT_EQ(Run(other).error().Message(), "未找到域名 img.example.test 的 ID");
  // Still one after two runs that got past login: the run for site 4 uploaded it, and this one
  // found it in the list by name.
  EXPECT_EQ(server_.Certificates().size(), 1u);  // uploaded before the domain was looked up

  // Answers with status 200, so the status check passes and the failure comes from parsing the
  // body, which the message then quotes.
  fakes::RawHttpServer not_json([](const fakes::RawRequest&) {
    return fakes::RawResponse{200, "<html>maintenance</html>", "text/html"};
  });
  auto garbled = Target();
  garbled["provider_id"] = Access(not_json.Url(""));
  const std::string message = Run(garbled).error().Message();
  EXPECT_TRUE(message.starts_with("登录 LeCDN 失败: 登录失败: 解析响应失败: ")) << message;
  EXPECT_TRUE(message.ends_with(", 响应内容: <html>maintenance</html>")) << message;
}

TEST_F(LecdnTarget, AServerThatNeverAnswersFailsWithinThePanelLimit) {
  fakes::SilentServer silent;
  // Cuts the wait to one second; the bound of ten below leaves room for a slow machine while still
  // catching a limit that is not applied.
  quillon::testing::ScopedEnv limit{{"QUILLON_PANEL_TIMEOUT", "1"}};
  auto target = Target();
  target["provider_id"] = Access(silent.Url(""));
  const auto started = std::chrono::steady_clock::now();
  const auto result = Run(target);
  ASSERT_FALSE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // Login is the first request, so the silence is met there; the compared text stops at the
  // opening quote.
  EXPECT_TRUE(result.error().Message().starts_with("登录 LeCDN 失败: 登录失败: Post \""))
      << result.error().Message();
}

}  // namespace
}  // namespace quillon::deploy

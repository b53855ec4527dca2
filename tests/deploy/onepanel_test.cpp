// The 1Panel targets against a stand-in of either API generation, which recomputes each
// request's 1Panel-Token from its headers and validates bodies as the panel does.
#include "deploy/onepanel.h"

#include <gtest/gtest.h>

#include "deploy/deploy_env.h"
#include "deploy/dispatcher.h"
#include "fakes/onepanel.h"

namespace quillon::deploy {
namespace {

using core::Json;
using testing::DeployEnv;
using testing::kTestCert;
using testing::kTestKey;

// A site's HTTPS settings as the panel reports them.
Json SiteHttps() {
  // Tests erase or overwrite single keys of this object to get their variants. The SSL record is
  // not sent back by an update, which carries the pasted certificate and key instead.
  return {{"enable", true},
          {"SSLProtocol", {"TLSv1.3", "TLSv1.2"}},
          {"algorithm", "ECDHE-ECDSA-AES128-GCM-SHA256"},
          {"hsts", true},
          {"httpConfig", "HTTPAlso"},
          {"SSL", {{"id", 4}, {"primaryDomain", "a.example.test"}}}};
}

class OnePanelTarget : public ::testing::Test {
 protected:
  fakes::OnePanelServer& Panel(int generation) {
    panel_ = std::make_unique<fakes::OnePanelServer>(
        fakes::OnePanelServer::Options{.generation = generation});
    return *panel_;
  }
  std::string Access(const std::string& version, std::string api_key = "1panel-api-key") {
    return env_.AddAccess({{"url", panel_->Url("/login?next=/")},
                           {"api_key", std::move(api_key)},
                           {"version", version},
                           {"ignore_ssl", ""}});
  }
  Json Target(const std::string& provider, const std::string& version) {
    // The provider field is what the dispatcher's Deploy goes by. Tests that call Deploy1panel or
    // Deploy1panelSite directly use the same config. The site id is text, as the site operation
    // refuses a number.
    Json fields = {{"provider", provider}};
    if (provider == "1panel-site") fields["site_id"] = "7";
    return DeployEnv::Target(fields, Access(version));
  }

  DeployEnv env_;
  std::unique_ptr<fakes::OnePanelServer> panel_;
};

// An empty version means the first generation. The second differs in two ways: its settings path
// has an extra "core/" and the value of "ssl" is written with a capital letter.
TEST_F(OnePanelTarget, PanelCertificateGoesToEachGenerationsSettingsPath) {
  struct Case {
    int generation;
    std::string version;
    std::string target;
    std::string ssl;
  };
  for (const Case& c : std::vector<Case>{
           {1, "", "/api/v1/settings/ssl/update", "enable"},
           {1, "1", "/api/v1/settings/ssl/update", "enable"},
           {1, "v1", "/api/v1/settings/ssl/update", "enable"},
           {2, "2", "/api/v2/core/settings/ssl/update", "Enable"},
           {2, "v2", "/api/v2/core/settings/ssl/update", "Enable"},
       }) {
    fakes::OnePanelServer& panel = Panel(c.generation);
    Json config = Target("1panel", c.version);
    const auto result = Deploy(config, env_.logger());
    ASSERT_TRUE(result.has_value()) << c.version << ": " << result.error().Message();
    const auto calls = panel.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].target, c.target);
    // The whole body is compared as JSON, so a missing or additional field fails while key order
    // and spacing do not matter.
    EXPECT_EQ(
        calls[0].body,
        Json(
            {{"cert", kTestCert}, {"key", kTestKey}, {"ssl", c.ssl}, {"sslType", "import-paste"}}));
    EXPECT_TRUE(calls[0].token_ok);
    EXPECT_EQ(calls[0].content_type, "application/json");
    EXPECT_EQ(calls[0].user_agent, kBrowserUserAgent);
    EXPECT_EQ(panel.PanelCertificate()->cert, kTestCert);
  }
  EXPECT_TRUE(env_.RunLog().ends_with(" - 部署到1Panel...\n"));

  // Versions are compared as written.
  fakes::OnePanelServer& panel = Panel(2);
  // No case folding or number parsing takes place: "V2" is not "v2" and "v1.0" is not "v1". The
  // version is refused before a request goes out, as the empty call list shows.
  for (const std::string version : {"V2", "3", "v1.0"}) {
    Json config = Target("1panel", version);
    EXPECT_EQ(Deploy1panel(config).error().Message(),
              "证书部署失败: 不支持的1Panel版本: " + version);
  }
  EXPECT_TRUE(panel.Calls().empty());
}

// A site update replaces the settings as a whole, so the deploy first reads them with a GET and
// sends them back with the new certificate in a POST to the same path.
TEST_F(OnePanelTarget, SiteKeepsItsHttpsSettingsOnV1) {
  fakes::OnePanelServer& panel = Panel(1);
  panel.AddSite(7, SiteHttps());
  Json config = Target("1panel-site", "v1");
  const auto result = Deploy(config, env_.logger());
  ASSERT_TRUE(result.has_value()) << result.error().Message();
  EXPECT_TRUE(env_.RunLog().ends_with(" - 部署到1Panel网站...\n"));

  const auto calls = panel.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_EQ(calls[0].target, "/api/v1/websites/7/https");
  // On the first generation the query carries no fields. On the second it carries "ssl", as the
  // next test shows.
  EXPECT_EQ(calls[0].body, Json::object());
  EXPECT_EQ(calls[1].method, "POST");
  EXPECT_EQ(calls[1].target, "/api/v1/websites/7/https");
  // The comparison is with the complete update. The settings from SiteHttps() come back unchanged,
  // the SSL record is gone, and the site id "7" from the config has become the number 7.
  EXPECT_EQ(panel.SiteUpdates().at(7), Json({{"SSLProtocol", {"TLSv1.3", "TLSv1.2"}},
                                             {"algorithm", "ECDHE-ECDSA-AES128-GCM-SHA256"},
                                             {"certificate", kTestCert},
                                             {"privateKey", kTestKey},
                                             {"enable", true},
                                             {"hsts", true},
                                             {"httpConfig", "HTTPAlso"},
                                             {"importType", "paste"},
                                             {"type", "manual"},
                                             {"websiteId", 7}}));
}

TEST_F(OnePanelTarget, SiteOnV2CarriesSslEnableAndTakesTheDefaults) {
  fakes::OnePanelServer& panel = Panel(2);
  // Three kinds of value are tried at once: a missing list, an empty string and a false flag. The
  // first two are filled with defaults, while false is a real setting and has to survive.
  Json bare = SiteHttps();
  bare.erase("SSLProtocol");
  bare["httpConfig"] = "";
  bare["hsts"] = false;
  panel.AddSite(7, bare);
  Json config = Target("1panel-site", "2");
  const auto result = Deploy1panelSite(config);
  ASSERT_TRUE(result.has_value()) << result.error().Message();

  const auto calls = panel.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].target, "/api/v2/websites/7/https");  // no "core/" for websites
  EXPECT_EQ(calls[0].body, Json({{"ssl", "Enable"}}));
  EXPECT_EQ(calls[1].target, "/api/v2/websites/7/https");
  // Both requests of the second generation carry "ssl", the query and the update alike. The
  // complete first-generation update in the test above has no such field.
  EXPECT_EQ(calls[1].body.at("ssl"), "Enable");
  const Json update = panel.SiteUpdates().at(7);
  // The missing protocol list becomes the four-entry default, and the empty httpConfig becomes
  // "HTTPToHTTPS" instead of the "HTTPAlso" that SiteHttps() holds.
  EXPECT_EQ(update.at("SSLProtocol"), Json({"TLSv1.3", "TLSv1.2", "TLSv1.1", "TLSv1"}));
  EXPECT_EQ(update.at("httpConfig"), "HTTPToHTTPS");
  EXPECT_EQ(update.at("hsts"), false);

  // A null list takes the default too.
  bare["SSLProtocol"] = nullptr;
  panel.AddSite(7, bare);
  Json again = Target("1panel-site", "v2");
  ASSERT_TRUE(Deploy1panelSite(again).has_value());
  EXPECT_EQ(panel.SiteUpdates().at(7).at("SSLProtocol").size(), 4u);
}

TEST_F(OnePanelTarget, SiteSettingsOfTheWrongShapeAreRefused) {
  fakes::OnePanelServer& panel = Panel(1);
  const std::string path = "/api/v1/websites/7/https";
  // Puts one wrong value into an otherwise good answer with code 200, so the answer passes the
  // success check and the error can name just that key.
  const auto data = [](const char* key, Json value) {
    Json https = SiteHttps();
    https[key] = std::move(value);
    return Json{{"code", 200}, {"message", ""}, {"data", https}}.dump();
  };
  // An absent data object and a list in its place give the same error. A null algorithm is refused
  // although a null SSLProtocol takes a default, and the text "true" does not pass for a boolean.
  // The last row is the panel's own failure, reported with its message.
  for (const auto& [answer, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"code":200,"message":""})", "获取网站参数失败: data"},
           {R"({"code":200,"data":[1]})", "获取网站参数失败: data"},
           {data("SSLProtocol", "TLSv1.2"), "获取网站参数失败: data.SSLProtocol"},
           {data("algorithm", nullptr), "获取网站参数失败: data.algorithm"},
           {data("hsts", "true"), "获取网站参数失败: data.hsts"},
           {data("httpConfig", 1), "获取网站参数失败: data.httpConfig"},
           {R"({"code":404,"message":"网站不存在"})", "获取网站参数失败: 请求失败: 网站不存在"},
       }) {
    panel.SetAnswer("GET", path, {200, answer});
    Json config = Target("1panel-site", "");
    EXPECT_EQ(Deploy1panelSite(config).error().Message(), error) << answer;
  }
  // A refused answer ends the deployment before the POST, so the site is not updated with
  // half-read settings.
  for (const auto& call : panel.Calls()) EXPECT_EQ(call.method, "GET");

  // An id that is not a decimal integer fails after the query has been sent.
  panel.SetAnswer("GET", "/api/v1/websites/7a/https", {200, data("hsts", true)});
  Json config = Target("1panel-site", "");
  // The id goes into the query's path as text, but the update needs it as a number for websiteId,
  // which is where "7a" fails.
  config["site_id"] = "7a";
  EXPECT_EQ(Deploy1panelSite(config).error().Message(),
            "获取网站参数失败: site_id \"7a\" is not a decimal integer");
  EXPECT_EQ(panel.Calls().back().target, "/api/v1/websites/7a/https");

  // The update's own failure comes back as the panel worded it.
  panel.AddSite(7, SiteHttps());
  // The query gets a good answer so that the run reaches the POST, which is then made to fail. Its
  // error lacks the prefix that failures of the query have.
  panel.SetAnswer("GET", path, {200, data("hsts", true)});
  panel.SetAnswer("POST", path, {400, R"({"code":400,"message":"证书格式错误","data":null})"});
  Json update = Target("1panel-site", "");
  EXPECT_EQ(Deploy1panelSite(update).error().Message(), "请求失败: 证书格式错误");
}

// Success is judged by the "code" in the body. The rows of the table are answered with HTTP status
// 200, so the status cannot be what tells them apart.
TEST_F(OnePanelTarget, OnlyCode200IsSuccess) {
  fakes::OnePanelServer& panel = Panel(1);
  const std::string path = "/api/v1/settings/ssl/update";
  // A number equal to 200 passes, so 200.0 is accepted, while the text "200" and a missing code
  // are failures. The message is added to the error when it is text; an object or a missing
  // message leaves the bare error.
  for (const auto& [answer, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"code":200,"message":"","data":null})", ""},
           {R"({"code":200.0})", ""},
           {R"({"code":500,"message":"服务内部错误"})", "证书部署失败: 请求失败: 服务内部错误"},
           {R"({"code":400})", "证书部署失败: 请求失败"},
           {R"({"code":400,"message":{"k":1}})", "证书部署失败: 请求失败"},
           {R"({"message":"no code"})", "证书部署失败: 请求失败"},
           {R"({"code":"200"})", "证书部署失败: 请求失败"},
       }) {
    panel.SetAnswer("POST", path, {200, answer});
    Json config = Target("1panel", "");
    const auto result = Deploy1panel(config);
    // Success is mapped to an empty string, so one column of the table can hold both outcomes.
    EXPECT_EQ(result.has_value() ? "" : result.error().Message(), error) << answer;
  }
  panel.SetAnswer("POST", path, {502, "<html>Bad Gateway</html>", "text/html"});
  Json html = Target("1panel", "");
  // Just the beginning is compared, since the rest is the JSON parser's wording.
  EXPECT_TRUE(Deploy1panel(html).error().Message().starts_with("证书部署失败: 解析返回值失败: "));

  // A wrong key: the panel's own message through the operation's texts.
  Json wrong = DeployEnv::Target({}, Access("", "not-the-key"));
  EXPECT_EQ(Deploy1panel(wrong).error().Message(), "证书部署失败: 请求失败: API 接口密钥错误");
  // The site operation's first request is the settings query, so a wrong key is reported under the
  // query's text and not under the deployment's.
  Json wrong_site = DeployEnv::Target({{"site_id", "7"}}, Access("", "not-the-key"));
  EXPECT_EQ(Deploy1panelSite(wrong_site).error().Message(),
            "获取网站参数失败: 请求失败: API 接口密钥错误");
}

// Both operations run on the same config, and the two error columns show where their checks
// differ. The site operation has the additional check of site_id.
TEST_F(OnePanelTarget, ChecksComeBeforeAnyRequest) {
  fakes::OnePanelServer& panel = Panel(1);
  const std::string id = Access("");
  const Json cert = {{"key", kTestKey}, {"cert", kTestCert}};
  struct Case {
    Json config;
    std::string panel_error;
    std::string site_error;
  };
  // In the third row the certificate has no key and site_id is missing too: the panel operation
  // reports the key, the site operation reports site_id first. In the fourth, the number 3.9
  // passes as a provider_id, so the error is about the certificate.
  for (const Case& c : std::vector<Case>{
           {{{"provider_id", id}, {"site_id", "7"}}, "证书不存在", "证书不存在"},
           // provider_id comes before the certificate's texts, site_id between them.
           {{{"certificate", {{"cert", kTestCert}}}},
            "参数错误：provider_id",
            "参数错误：provider_id"},
           {{{"certificate", {{"cert", kTestCert}}}, {"provider_id", id}},
            "证书错误：key",
            "参数错误：site_id"},
           {{{"certificate", {{"key", kTestKey}}}, {"provider_id", 3.9}, {"site_id", "7"}},
            "证书错误：cert",
            "证书错误：cert"},
           {{{"certificate", cert}, {"provider_id", id}, {"site_id", 7}}, "", "参数错误：site_id"},
       }) {
    for (const auto& [operation, error] :
         {std::pair{&Deploy1panel, c.panel_error}, std::pair{&Deploy1panelSite, c.site_error}}) {
      // An empty text marks a config that is valid for this operation. Running it would send a
      // request and break the check that no calls were made.
      if (error.empty()) continue;
      Json config = c.config;
      EXPECT_EQ(operation(config).error().Message(), error) << c.config.dump();
    }
  }
  EXPECT_TRUE(panel.Calls().empty());

  // The request routine's own refusals and a missing credential record.
  EXPECT_EQ(onepanel::Request1panel(Json::object(), "POST", id, "").error().Message(),
            "不支持的部署类型");
  EXPECT_EQ(onepanel::Request1panel(nullptr, "POST", id, "x").error().Message(),
            "不支持的部署类型");
  EXPECT_EQ(onepanel::Request1panel(Json::object(), "POST", "999", "x").error().Message(),
            "API授权不存在：999");
  Json missing = DeployEnv::Target({}, "999");
  // The routine itself returns the bare text, and the operation puts its own prefix before it.
  EXPECT_EQ(Deploy1panel(missing).error().Message(), "证书部署失败: API授权不存在：999");
  EXPECT_TRUE(panel.Calls().empty());
}

TEST(OnePanelToken, IsTheMd5OfPrefixKeyAndTime) {
  // Computed independently: md5("1panel" "1panel-api-key" "1700000000").
  EXPECT_EQ(onepanel::GenerateToken("1700000000", "1panel-api-key"),
            "49bc7a3c4becb80977443129dc60b81b");
}

TEST(OnePanelTls, AnEmptyIgnoreSslKeepsVerificationOn) {
  DeployEnv env;
  fakes::OnePanelServer panel({.tls = quillon::testing::MakeTestPki()});
  for (const auto& [ignore_ssl, works] :
       std::vector<std::pair<std::string, bool>>{{"", false}, {"0", false}, {"1", true}}) {
    const std::string id = env.AddAccess(
        {{"url", panel.Url("/")}, {"api_key", "1panel-api-key"}, {"ignore_ssl", ignore_ssl}});
    Json config = DeployEnv::Target({}, id);
    const auto result = Deploy1panel(config);
    EXPECT_EQ(result.has_value(), works) << ignore_ssl;
    if (!works) {
      // The text is compared up to the start of the address, because the port and the TLS error
      // after it vary.
      EXPECT_TRUE(
          result.error().Message().starts_with("证书部署失败: 请求1panel失败: Post \"https://"))
          << result.error().Message();
    }
  }
}

}  // namespace
}  // namespace quillon::deploy

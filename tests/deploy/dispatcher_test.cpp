#include "deploy/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "deploy/catalogue.h"
#include "deploy/conventions.h"
#include "deploy/deploy_env.h"
#include "fakes/loopback_tls.h"
#include "net/url.h"

namespace quillon::deploy {
namespace {

using core::Json;
using testing::DeployEnv;

TEST(Dispatcher, RefusesWhatItCannotServe) {
  DeployEnv env;
  for (const auto& [config, message] : std::vector<std::pair<Json, std::string>>{
           {Json{{"provider_id", "1"}}, "provider is not string"},
           {Json{{"provider", 5}}, "provider is not string"},
           {Json{{"provider", nullptr}}, "provider is not string"},
       }) {
    Json copy = config;
    EXPECT_EQ(Deploy(copy, env.logger()).error().Message(), message);
  }
  EXPECT_EQ(env.RunLog(), "");  // refused before anything is logged

  for (const std::string key : {"SSH", "nope", "", "tencentcloud"}) {
    Json config = {{"provider", key}};
    EXPECT_EQ(Deploy(config, env.logger()).error().Message(), "不支持的部署: " + key);
    EXPECT_FALSE(config.contains("resource_type"));
  }
}

TEST(Dispatcher, TableHoldsAllKeysEachWithItsOperation) {
  std::set<std::string_view> keys;
  for (const DispatchEntry& entry : DispatchTable()) {
    keys.insert(entry.key);
    EXPECT_NE(entry.operation, nullptr) << entry.key;
    EXPECT_FALSE(entry.debug_text.empty()) << entry.key;
  }
  EXPECT_EQ(keys.size(), 32u);
  EXPECT_EQ(DispatchTable().size(), 32u);
  // Every catalogue key can be dispatched.
  for (const auto& [key, usage] : DeployProviderList()) EXPECT_TRUE(keys.contains(key)) << key;
}

// A configuration with nothing but the key reaches the target itself, whose own checks refuse it
// before any request leaves the machine.
TEST(Dispatcher, EveryKeyReachesItsTarget) {
  DeployEnv env;
  for (const DispatchEntry& entry : DispatchTable()) {
    Json config = {{"provider", std::string(entry.key)}};
    const auto result = Deploy(config, env.logger());
    ASSERT_FALSE(result.has_value()) << entry.key;
    EXPECT_FALSE(result.error().Message().starts_with("不支持的部署"))
        << entry.key << ": " << result.error().Message();
  }
}

Json seen;
core::Status Recording(TargetConfig& config, log::Logger&) {
  seen = config;
  return core::Fail(core::Errorf("腾讯云WAF部署失败: %w", core::Error("boom")));
}

TEST(Dispatcher, SetsResourceTypeLogsAndReturnsTheTargetsResult) {
  DeployEnv env;
  std::vector<DispatchEntry> table = DispatchTable();
  for (DispatchEntry& entry : table) {
    if (entry.key == "tencentcloud-waf") entry.operation = &Recording;
  }
  Json config = {{"provider", "tencentcloud-waf"}, {"secret_id", "a"}, {"resource_type", "x"}};
  auto result = DeployWith(table, config, env.logger());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "腾讯云WAF部署失败: boom");
  ASSERT_NE(result.error().Cause(), nullptr);  // the target's error, unchanged
  EXPECT_EQ(result.error().Cause()->Message(), "boom");
  EXPECT_EQ(seen.at("resource_type"), "waf");
  EXPECT_EQ(config.at("resource_type"), "waf");  // stays in the caller's map
  const std::string log = env.RunLog();
  EXPECT_TRUE(log.starts_with("[DEBUG] ")) << log;
  EXPECT_TRUE(log.ends_with(" - 部署到腾讯云WAF...\n")) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST(Catalogue, EntriesAreByteExact) {
  const std::tuple<const char*, const char*, const char*> expected[] = {
      {"localhost", "本地部署",
       R"({"provider":"localhost","keyPath":"","certPath":"","beforeCmd":"","afterCmd":""})"},
      {"ssh", "SSH部署",
       R"({"provider":"ssh","keyPath":"","certPath":"","beforeCmd":"","afterCmd":"","host":"",)"
       R"("port":"","user":"","password":"","key":"","mode":"password"})"},
      {"btpanel-site", "宝塔面板-网站",
       R"({"provider":"btpanel-site","url":"","api_key":"","siteName":""})"},
      {"btpanel-site-win", "宝塔面板-网站（Win）",
       R"({"provider":"btpanel-site-win","url":"","api_key":"","siteName":""})"},
      {"btpanel-singlesite", "宝塔面板-网站（Win 8.3/Linux 9.4前）",
       R"({"provider":"btpanel-singlesite","url":"","api_key":"","siteName":""})"},
      {"1panel-site", "1Panel网站",
       R"({"provider":"1panel-site","url":"","api_key":"","version":"","ignore_ssl":"",)"
       R"("site_id":""})"},
      {"tencentcloud-cdn", "腾讯云CDN",
       R"({"provider":"tencentcloud-cdn","secret_id":"","secret_key":"","domain":""})"},
      {"tencentcloud-cos", "腾讯云COS",
       R"({"provider":"tencentcloud-cos","secret_id":"","secret_key":"","domain":"",)"
       R"("region":"","bucket":""})"},
      {"tencentcloud-waf", "腾讯云WAF",
       R"({"provider":"tencentcloud-waf","secret_id":"","secret_key":"","domain":""})"},
      {"tencentcloud-teo", "腾讯云EdgeOne",
       R"({"provider":"tencentcloud-teo","secret_id":"","secret_key":"","domain":""})"},
      {"aliyun-cdn", "阿里云CDN",
       R"({"provider":"aliyun-cdn","access_key_id":"","access_key_secret":"","domain":""})"},
      {"aliyun-oss", "阿里云OSS",
       R"({"provider":"aliyun-oss","access_key_id":"","access_key_secret":"","domain":"",)"
       R"("region":"","bucket":""})"},
      {"aliyun-waf", "阿里云WAF",
       R"({"provider":"aliyun-waf","access_key_id":"","access_key_secret":"","domain":"",)"
       R"("region":""})"},
      {"aliyun-esa", "阿里云ESA",
       R"({"provider":"aliyun-esa","access_key_id":"","access_key_secret":"","site_id":""})"},
      {"qiniu-cdn", "七牛云CDN",
       R"({"provider":"qiniu-cdn","access_key":"","access_secret":"","domain":""})"},
      {"qiniu-oss", "七牛云OSS",
       R"({"provider":"qiniu-oss","access_key":"","access_secret":"","domain":""})"},
      {"baidu-cdn", "百度云CDN",
       R"({"provider":"baidu-cdn","access_key":"","secret_key":"","domain":""})"},
      {"huaweicloud-cdn", "华为云CDN",
       R"({"provider":"huaweicloud-cdn","access_key":"","secret_key":"","domain":""})"},
      {"volcengine-cdn", "火山CDN",
       R"({"provider":"volcengine-cdn","access_key":"","secret_key":"","domain":""})"},
  };
  const ProviderList& list = DeployProviderList();
  ASSERT_EQ(list.size(), std::size(expected));
  const std::string note =
      "keyPath: 证书私钥路径, certPath: 证书公钥路径, beforeCmd: 部署前执行的命令, afterCmd: "
      "部署后执行的命令";
  for (const auto& [key, name, example] : expected) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(list.contains(key));
    EXPECT_EQ(list.at(key).name, name);
    EXPECT_EQ(list.at(key).example, example);
    const std::string k = key;
    EXPECT_EQ(list.at(key).extra, k == "localhost" || k == "ssh" ? note : "");
  }
}

TEST(Conventions, CertificateChecksInOrder) {
  const struct {
    Json config;
    const char* error;
  } cases[] = {
      {Json::object(), "证书不存在"},
      {{{"certificate", "text"}}, "证书不存在"},
      {{{"certificate", {{"cert", "c"}}}}, "证书错误：key"},
      {{{"certificate", {{"key", 1}, {"cert", 2}}}}, "证书错误：key"},
      {{{"certificate", {{"key", "k"}, {"cert", nullptr}}}}, "证书错误：cert"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadCertificate(c.config).error().Message(), c.error) << c.config.dump();
  }
  auto ok = ReadCertificate({{"certificate", {{"key", ""}, {"cert", "C"}}}});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->cert, "C");
  EXPECT_EQ(ReadCertificate(Json::object(), {.missing = "no cert"}).error().Message(), "no cert");
}

TEST(Conventions, ProviderIdAsTextOrIntegerPart) {
  EXPECT_EQ(ReadProviderId({{"provider_id", "007"}}).value(), "007");
  EXPECT_EQ(ReadProviderId({{"provider_id", 12.7}}).value(), "12");
  EXPECT_EQ(ReadProviderId({{"provider_id", 42}}).value(), "42");
  for (const Json& bad : {Json(true), Json(nullptr), Json::array()}) {
    EXPECT_EQ(ReadProviderId({{"provider_id", bad}}).error().Message(), "参数错误：provider_id");
  }
  EXPECT_EQ(ReadProviderId(Json::object()).error().Message(), "参数错误：provider_id");
}

TEST(Conventions, CredentialConfiguration) {
  DeployEnv env;
  const std::string id = env.AddAccess({{"url", "https://x"}, {"token", nullptr}});
  auto access = ReadAccessConfig(id);
  ASSERT_TRUE(access.has_value()) << access.error().Message();
  EXPECT_EQ(access->Get("url"), "https://x");
  EXPECT_TRUE(access->Has("token"));
  EXPECT_EQ(access->Get("token"), "");
  EXPECT_EQ(access->Get("absent"), "");

  // A port written without quotes is a decoding error for every target that reads texts.
  const std::string numeric = env.AddAccessText(R"({"url":"u","port":8888})");
  EXPECT_EQ(ReadAccessConfig(numeric).error().Message(),
            "json: cannot unmarshal number into a text for key \"port\"");
  EXPECT_FALSE(ReadAccessConfig(env.AddAccessText("not json")).has_value());
  EXPECT_EQ(ReadAccessConfig("99").error().Message(), "API授权不存在：99");

  for (const auto& [value, ignore] : std::vector<std::pair<std::string, bool>>{
           {"1", true}, {"10", false}, {"0", false}, {"true", true}, {"", false}, {" 1", false}}) {
    EXPECT_EQ(AccessConfig({{"ignore_ssl", value}}).IgnoreSsl(), ignore) << value;
  }
  EXPECT_FALSE(AccessConfig().IgnoreSsl());
}

TEST(Conventions, PanelBaseUrlKeepsSchemeHostAndPort) {
  for (const auto& [url, base] : std::vector<std::pair<std::string, std::string>>{
           {"https://panel.example.test:8888/admin/x?token=1#f",
            "https://panel.example.test:8888/"},
           {"http://10.0.0.1", "http://10.0.0.1/"},
           {"HTTP://[::1]:7800/p", "http://[::1]:7800/"},
       }) {
    EXPECT_EQ(PanelBaseUrl(url).value(), base);
  }
  // A parse error is returned unchanged.
  EXPECT_EQ(PanelBaseUrl("10.0.0.1:8888").error().Message(),
            net::ParseUrl("10.0.0.1:8888").error().Message());
}

TEST(Conventions, PanelRequestsAsABrowserWithoutProxy) {
  const auto pki = quillon::testing::MakeTestPki();
  quillon::testing::LoopbackServer server(pki);
  httplib::Request last;
  std::mutex mutex;
  server.server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    last = req;
    res.set_content(req.path == "/text" ? "<html>" : R"({"status":true,"n":1})", "text/plain");
    res.status = 500;
  });
  server.Start();
  // An environment proxy must not be used for panels.
  setenv("https_proxy", "http://127.0.0.1:9", 1);
  setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);

  const std::string url = server.Url("/ignored/path?q=1");
  auto verified = CallPanel(AccessConfig({{"url", url}, {"ignore_ssl", "0"}}), {.path = "api"});
  EXPECT_FALSE(verified.has_value());  // the test CA is not trusted

  auto reply = CallPanel(AccessConfig({{"url", url}, {"ignore_ssl", "1"}}),
                         {.method = "POST",
                          .path = "site?action=SetSSL",
                          .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                          .body = "a=1"});
  unsetenv("https_proxy");
  unsetenv("HTTPS_PROXY");
  ASSERT_TRUE(reply.has_value()) << reply.error().Message();
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body.at("n"), 1);
  std::lock_guard lock(mutex);
  EXPECT_EQ(last.path, "/site");
  EXPECT_EQ(last.get_param_value("action"), "SetSSL");
  EXPECT_EQ(last.body, "a=1");
  EXPECT_EQ(last.get_header_value("User-Agent"), kBrowserUserAgent);
}

TEST(Conventions, PanelAnswerMustBeAJsonObject) {
  quillon::testing::LoopbackServer server;
  server.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.path == "/list" ? "[1]" : "<html>", "text/plain");
  });
  server.Start();
  EXPECT_FALSE(CallPanel(server.Url(), false, {.method = "GET", .path = "html"}).has_value());
  EXPECT_EQ(CallPanel(server.Url(), false, {.method = "GET", .path = "list"}).error().Message(),
            "json: cannot unmarshal array into an object");
}

TEST(Conventions, UnixSecondsInDecimal) {
  const std::string now = UnixSeconds();
  EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NEAR(std::stoll(now), std::time(nullptr), 2);
}

}  // namespace
}  // namespace quillon::deploy

// One issuance with the real Pebble: one name validated through a local web root (HTTP-01), one
// through the webhook DNS provider whose endpoint publishes into knot (DNS-01).
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "core/json.h"
#include "crypto/certificate.h"
#include "crypto/private_key.h"
#include "database_dir.h"
#include "fakes/knot.h"
#include "fakes/loopback_tls.h"
#include "fakes/pebble.h"
#include "issue/driver.h"
#include "net/dns_query.h"
#include "test_support.h"

namespace quillon::issue {
namespace {

constexpr char kEmail[] = "0123456789abcdef@quillon.test";

class IssuancePebble : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(webroot_);
    setenv("VELA_CA_CERTIFICATES", pebble_.ListenerCaFile().c_str(), 1);

    // The web server of the web root, on the port Pebble validates HTTP-01 at.
    files_.set_mount_point("/", webroot_.string());
    ASSERT_TRUE(files_.bind_to_port("127.0.0.1", pebble_.HttpPort()));
    web_thread_ = std::thread([this] { files_.listen_after_bind(); });

    // The user's webhook endpoint: publishes the announced record into knot, or removes it.
    hook_.server().Post("/hook", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = core::Json::parse(req.body);
      const std::string action = body.at("action");
      const std::string fqdn = body.at("fqdn");
      const std::string value = body.at("value");
      {
        std::lock_guard lock(mutex_);
        actions_.push_back(action + " " + fqdn);
      }
      if (action == "present") {
        knot_.AddRecord(fqdn, "TXT", 60, value);
      } else {
        knot_.RemoveRecord(fqdn, "TXT", value);
      }
      res.set_content("{}", "application/json");
    });
    hook_.Start();
  }
  void TearDown() override {
    files_.stop();
    if (web_thread_.joinable()) web_thread_.join();
    unsetenv("VELA_CA_CERTIFICATES");
  }

  core::Json Params(const std::string& provider_config) const {
    return {{"email", kEmail},
            {"domains", "www.example.test, dns.example.test"},
            {"providerConfig", provider_config},
            {"ca", pebble_.DirectoryUrl()},
            {"name_server", knot_.resolver_address()},
            {"max_wait", 30}};
  }
  std::string Config() const {
    core::Json webhook = {
        {"provider", "webhook"},
        {"url", hook_.Url("/hook")},
        {"data", R"({"action":"__action__","fqdn":"__domain__","value":"__keyAuth__"})"}};
    core::Json config = {
        {"www.example.test", {{"provider", "local"}, {"webroot", webroot_.string()}}},
        {"dns.example.test", webhook}};
    return config.dump();
  }
  std::string RunLog() const { return testing::ReadFile(work_.path() / "logs" / "run.log"); }

  testing::DatabaseDir work_;
  std::filesystem::path webroot_ = work_.path() / "www";
  fakes::Knot knot_{{.zones = {"example.test"}, .wildcard_a = "127.0.0.1"}};
  testing::PebbleServer pebble_{{.dns_server = knot_.resolver_address()}};
  httplib::Server files_;
  std::thread web_thread_;
  testing::LoopbackServer hook_;
  std::mutex mutex_;
  std::vector<std::string> actions_;
};

TEST_F(IssuancePebble, IssuesThroughAWebRootAndAWebhookAndCleansUp) {
  auto result = Apply(Params(Config()));
  ASSERT_TRUE(result.has_value()) << result.error().Message() << "\n" << RunLog();

  auto bundle = crypto::ParsePemBundle(result->cert);
  ASSERT_TRUE(bundle.has_value());
  ASSERT_GE(bundle->size(), 2u);  // leaf and chain
  const auto names = bundle->front().DnsNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "www.example.test"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "dns.example.test"), names.end());
  auto key = crypto::ParsePrivateKey(result->key);
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(key->MatchesCertificate(bundle->front()));
  EXPECT_EQ(result->end_time, bundle->front().NotAfter());
  EXPECT_LT(result->start_time, result->end_time);

  // Nothing of the validation is left: no web-root file, no TXT record.
  const auto challenge_dir = webroot_ / ".well-known" / "acme-challenge";
  EXPECT_TRUE(std::filesystem::is_empty(challenge_dir));
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(actions_, (std::vector<std::string>{"present _acme-challenge.dns.example.test.",
                                                  "cleanup _acme-challenge.dns.example.test."}));
  }
  auto txt = net::DnsQuery("_acme-challenge.dns.example.test.", 16, {knot_.resolver_address()});
  ASSERT_TRUE(txt.has_value()) << txt.error().Message();
  EXPECT_TRUE(txt->answer.empty());

  const std::string log = RunLog();
  EXPECT_NE(log.find("[INFO] "), std::string::npos);
  EXPECT_NE(log.find(" - 正在申请证书，域名: www.example.test, dns.example.test\n"),
            std::string::npos);
  EXPECT_NE(log.find(" - 正在注册账号：" + std::string(kEmail)), std::string::npos);
  EXPECT_NE(log.find(" - acme账号注册并保存成功"), std::string::npos);
  EXPECT_NE(log.find("[INFO] [www.example.test] acme: use http-01 solver"), std::string::npos)
      << log;

  // A second issuance reuses the stored account.
  auto again = Apply(Params(Config()));
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_NE(RunLog().find(" - acme账号私钥和注册信息解析成功"), std::string::npos);

  // An unreadable stored key: a new account is registered and overwrites the row.
  const auto accounts = [] {
    return testing::RunProgram("/usr/bin/sqlite3",
                               {"data/data.db", "SELECT count(*), private_key FROM accounts"}, ".")
        .out;
  };
  const std::string before = accounts();
  ASSERT_EQ(testing::RunProgram("/usr/bin/sqlite3",
                                {"data/data.db", "UPDATE accounts SET private_key='garbage'"}, ".")
                .exit_status,
            0);
  auto renewed = Apply(Params(Config()));
  ASSERT_TRUE(renewed.has_value()) << renewed.error().Message();
  EXPECT_NE(RunLog().find(" - acme账号私钥解析失败 "), std::string::npos);
  const std::string after = accounts();
  EXPECT_EQ(after.rfind("1|-----BEGIN EC PRIVATE KEY-----", 0), 0u) << after;
  EXPECT_NE(after, before);
}

TEST_F(IssuancePebble, BaseNameAndWildcardThroughDns01) {
  core::Json webhook = {
      {"provider", "webhook"},
      {"url", hook_.Url("/hook")},
      {"data", R"({"action":"__action__","fqdn":"__domain__","value":"__keyAuth__"})"}};
  core::Json config = {{"example.test", webhook}, {"*.example.test", webhook}};
  core::Json params = Params(config.dump());
  params["domains"] = "example.test,*.example.test";
  auto result = Apply(params);
  ASSERT_TRUE(result.has_value()) << result.error().Message() << "\n" << RunLog();
  auto leaf = crypto::ParseCertificate(result->cert);
  ASSERT_TRUE(leaf.has_value());
  auto names = leaf->DnsNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"*.example.test", "example.test"}));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(std::count(actions_.begin(), actions_.end(), "present _acme-challenge.example.test."),
            2);
  EXPECT_EQ(std::count(actions_.begin(), actions_.end(), "cleanup _acme-challenge.example.test."),
            2);
}

TEST_F(IssuancePebble, ConfigurationErrorsNameTheDomain) {
  core::Json only_first = {
      {"www.example.test", {{"provider", "local"}, {"webroot", webroot_.string()}}}};
  auto missing = Apply(Params(only_first.dump()));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "未配置域名 dns.example.test 的验证方式");

  core::Json no_webroot = {{"www.example.test", {{"provider", "local"}}},
                           {"dns.example.test", {{"provider", "local"}, {"webroot", "/"}}}};
  EXPECT_EQ(Apply(Params(no_webroot.dump())).error().Message(),
            "域名 www.example.test 的验证配置错误");

  core::Json unknown = {{"www.example.test", {{"provider", "AWS"}}},
                        {"dns.example.test", {{"provider", "local"}, {"webroot", "/"}}}};
  EXPECT_EQ(Apply(Params(unknown.dump())).error().Message(), "不支持的 DNS Provider: AWS");
}

}  // namespace
}  // namespace quillon::issue

// The cloudns provider against the ClouDNS stand-in, which checks the auth parameters of every
// call and publishes the records it accepts into knot.
#include "dnsprov/cloudns.h"

#include <gtest/gtest.h>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "fakes/cloudns.h"

namespace quillon::dnsprov::cloudns {
namespace {

using namespace std::chrono_literals;

constexpr char kKeyAuth[] = "token-1.thumbprint";
constexpr char kHost[] = "_acme-challenge.www";

class CloudnsProvider : public testing::KnotZones {
 protected:
  void SetUp() override {
    KnotZones::SetUp();
    cloudns_.AddZone("example.test");
  }
  Config TestConfig() const {
    Config config = NewDefaultConfig();
    config.auth_id = "cloudns-auth-id";
    config.auth_password = "cloudns-auth-password";
    config.settings.polling_interval = 10ms;
    config.settings.propagation_timeout = 2s;
    return config;
  }
  std::shared_ptr<DNSProvider> NewProvider(const Config& config) {
    auto provider = NewDNSProviderConfig(&config);
    EXPECT_TRUE(provider.has_value()) << provider.error().Message();
    return provider.value_or(nullptr);
  }
  std::vector<fakes::ParamCall> CallsTo(const std::string& method) const {
    std::vector<fakes::ParamCall> calls;
    for (const auto& call : cloudns_.Calls()) {
      if (call.target.starts_with("/dns/" + method + "?")) calls.push_back(call);
    }
    return calls;
  }

  fakes::CloudnsServer cloudns_{{.knot = knot_.get()}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_CLOUDNS", cloudns_.Url()}};
};

TEST_F(CloudnsProvider, PresentWaitsForTheSyncAndCleanUpRemovesOnlyItsOwnValue) {
  // Records made outside the program: one at the same host and type, one elsewhere.
  cloudns_.AddRecord(
      {.zone = "example.test", .host = kHost, .type = "TXT", .record = "other", .ttl = 60});
  cloudns_.AddRecord(
      {.zone = "example.test", .host = "keep", .type = "TXT", .record = "kept", .ttl = 60});
  Config config = TestConfig();
  config.settings.ttl = 100;
  auto provider = NewProvider(config);
  const std::string value = acme::GetChallengeInfo("www.example.test", kKeyAuth).value;
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", kKeyAuth).has_value());

  const auto adds = CallsTo("add-record.json");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].method, "POST");
  EXPECT_EQ(adds[0].Param("domain-name"), "example.test");
  EXPECT_EQ(adds[0].Param("host"), kHost);
  EXPECT_EQ(adds[0].Param("record"), value);
  EXPECT_EQ(adds[0].Param("ttl"), "300");  // 100 rounded up to an allowed TTL
  EXPECT_EQ(adds[0].Param("record-type"), "TXT");
  for (const auto& call : cloudns_.Calls()) {
    EXPECT_EQ(call.status, 200) << call.target;
    EXPECT_TRUE(call.body.empty()) << call.target;
  }
  // One poll saw a name server behind, the next saw all three done.
  const auto polls = CallsTo("update-status.json");
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(log_->Count("[INFO] [www.example.test] Sync 2/3 complete"), 1u);
  EXPECT_EQ(log_->Count("[INFO] [www.example.test] Sync 3/3 complete"), 1u);
  EXPECT_EQ(Served("_acme-challenge.www.example.test."),
            (std::vector<std::string>{"other", value}));

  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
  const auto lists = CallsTo("records.json");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].Param("host"), kHost);
  EXPECT_EQ(lists[0].Param("type"), "TXT");
  // Only our value goes: the user's record at the same host and type stays.
  EXPECT_EQ(CallsTo("delete-record.json").size(), 1u);
  EXPECT_EQ(Served("_acme-challenge.www.example.test."), std::vector<std::string>{"other"});
  EXPECT_EQ(cloudns_.Records().size(), 2u);

  // Our value is gone already: nothing else is deleted.
  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
  EXPECT_EQ(CallsTo("delete-record.json").size(), 1u);
  knot_->RemoveRecord("_acme-challenge.www.example.test.", "TXT");  // the suite's next test
}

TEST_F(CloudnsProvider, CustomRecordsArePublishedAndRemovedAtTheirOwnName) {
  auto provider = NewProvider(TestConfig());
  const std::string token = "?name=_dnsauth&type=TXT&value=abc";
  ASSERT_TRUE(provider->Present("example.test", token, kKeyAuth).has_value());
  EXPECT_EQ(CallsTo("add-record.json").at(0).Param("host"), "_dnsauth");
  EXPECT_EQ(CallsTo("add-record.json").at(0).Param("ttl"), "60");
  EXPECT_EQ(Served("_dnsauth.example.test."), std::vector<std::string>{"abc"});
  ASSERT_TRUE(provider->CleanUp("example.test", token, kKeyAuth).has_value());
  EXPECT_TRUE(cloudns_.Records().empty());
}

TEST(CloudnsTtl, RoundsUpToAnAllowedValue) {
  const std::vector<std::pair<int, int>> cases = {
      {0, 60},       {60, 60},           {61, 300},          {100, 300},        {3600, 3600},
      {3601, 21600}, {1209600, 1209600}, {1209601, 2592000}, {3000000, 2592000}};
  for (const auto& [ttl, sent] : cases) EXPECT_EQ(RoundTtl(ttl), sent) << ttl;
}

TEST_F(CloudnsProvider, Failures) {
  Config config = TestConfig();
  config.auth_id = "";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(),
            "ClouDNS: credentials missing: authID or subAuthID");
  config = TestConfig();
  config.auth_password = "";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(),
            "ClouDNS: credentials missing: authPassword");
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "ClouDNS: the configuration of the DNS provider is nil");

  // A zone the account does not hold, and a wrong password, both answer without a zone name.
  const std::string fqdn = "_acme-challenge.www.xn--fiqs8s.test.";
  auto unknown = NewProvider(TestConfig())->Present("www.xn--fiqs8s.test", "t", kKeyAuth);
  EXPECT_EQ(unknown.error().Message(),
            "ClouDNS: zone xn--fiqs8s.test not found for authFQDN " + fqdn);
  config = TestConfig();
  config.auth_password = "wrong";
  auto refused = NewProvider(config)->CleanUp("www.example.test", "t", kKeyAuth);
  EXPECT_EQ(refused.error().Message(),
            "ClouDNS: zone example.test not found for authFQDN _acme-challenge.www.example.test.");

  // The name servers never report the record: the wait ends at the propagation timeout.
  config = TestConfig();
  config.settings.propagation_timeout = 200ms;
  fakes::CloudnsServer behind{{.polls_behind = 1000}};
  behind.AddZone("example.test");
  env_.Set("QUILLON_ENDPOINT_CLOUDNS", behind.Url());
  auto late = NewProvider(config)->Present("www.example.test", "t", kKeyAuth);
  EXPECT_EQ(late.error().Message(),
            "ClouDNS: nameserver sync on www.example.test: time limit exceeded: last error: "
            "nameserver sync on www.example.test not complete");
  behind.ReportNoNameservers();
  auto none = NewProvider(config)->Present("www.example.test", "t2", kKeyAuth);
  EXPECT_EQ(none.error().Message(),
            "ClouDNS: nameserver sync on www.example.test: time limit exceeded: last error: "
            "no nameservers records returned");
  env_.Unset("QUILLON_ENDPOINT_CLOUDNS");
  EXPECT_EQ(ApiBaseUrl(), "https://api.cloudns.net/dns/");
}

}  // namespace
}  // namespace quillon::dnsprov::cloudns

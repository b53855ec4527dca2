// The huaweicloud provider against the Huawei DNS stand-in, which checks every request's signature,
// keeps record sets pending for a number of reads, and publishes what it accepts into knot.
#include "dnsprov/huaweicloud.h"

#include <gtest/gtest.h>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "fakes/huawei_dns.h"

namespace quillon::dnsprov::huaweicloud {
namespace {

using namespace std::chrono_literals;

constexpr char kKeyAuth[] = "token-1.thumbprint";
constexpr char kFqdn[] = "_acme-challenge.www.example.test.";

std::vector<std::string> Sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

class HuaweiCloudProvider : public testing::KnotZones {
 protected:
  std::shared_ptr<DNSProvider> NewProvider(std::string secret = "huawei-dns-test-secret",
                                           core::Duration timeout = 5s) {
    Config config = NewDefaultConfig();
    config.access_key_id = "HWTESTACCESSKEY00001";
    config.secret_access_key = std::move(secret);
    config.region = "cn-north-1";
    config.settings.propagation_timeout = timeout;
    config.settings.polling_interval = 20ms;
    auto provider = NewDNSProviderConfig(&config);
    EXPECT_TRUE(provider.has_value()) << provider.error().Message();
    return provider.value_or(nullptr);
  }
  // The record sets the stand-in holds at `name`.
  std::vector<fakes::HuaweiDnsServer::RecordSet> SetsAt(const std::string& name) const {
    std::vector<fakes::HuaweiDnsServer::RecordSet> sets;
    for (const auto& set : dns_.RecordSets()) {
      if (set.name == name) sets.push_back(set);
    }
    return sets;
  }
  // The JSON body of the last well-signed call of `operation`.
  core::Json LastBody(const std::string& operation) const {
    core::Json body;
    for (const auto& call : dns_.Calls()) {
      if (call.operation == operation && call.error_code.empty()) {
        body = core::Json::parse(call.body);
      }
    }
    return body;
  }
  void AddZones() {
    // Pages of two rows, as if the account were large: the zone is only on the second page.
    for (const char* other : {"a.test.", "b.test."}) dns_.AddZone(other);
    zone_ = dns_.AddZone("example.test.");
  }

  fakes::HuaweiDnsServer dns_{{.max_page_size = 2, .pending_reads = 2, .knot = knot_.get()}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_HUAWEI_DNS", dns_.Url()}};
  fakes::HuaweiDnsServer::Zone zone_;
};

TEST_F(HuaweiCloudProvider, AppendsToTheExistingSetAndLaterRemovesOnlyItsValue) {
  AddZones();
  const std::string before =
      dns_.AddRecordSet(zone_.id, kFqdn, "TXT", {"\"left-by-someone\"", "\"and-another\""});
  const std::string value = acme::GetChallengeInfo("www.example.test", kKeyAuth).value;

  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", kKeyAuth).has_value());
  // Two pages of zones, the sets at the name, the update, then reads until the set is ACTIVE.
  EXPECT_EQ(dns_.Operations(),
            (std::vector<std::string>{"ListPublicZones", "ListPublicZones", "ListRecordSetsByZone",
                                      "UpdateRecordSet", "ShowRecordSet", "ShowRecordSet",
                                      "ShowRecordSet"}));
  EXPECT_EQ(dns_.Calls()[1].Query("offset"), "2");
  EXPECT_EQ(dns_.Calls()[2].Query("name"), kFqdn);
  EXPECT_EQ(
      LastBody("UpdateRecordSet"),
      (core::Json{{"name", kFqdn},
                  {"description", "made by hand"},
                  {"type", "TXT"},
                  {"ttl", 300},
                  {"records", {"\"left-by-someone\"", "\"and-another\"", "\"" + value + "\""}}}));
  ASSERT_EQ(SetsAt(kFqdn).size(), 1u);
  EXPECT_EQ(SetsAt(kFqdn)[0].status, "ACTIVE");
  EXPECT_EQ(Served(kFqdn), Sorted({"left-by-someone", "and-another", value}));
  EXPECT_EQ(log_->CountPrefix("[INFO] Wait for record set sync on www.example.test [timeout: "),
            1u);

  // A second challenge for the same name joins the set.
  const std::string second = acme::GetChallengeInfo("www.example.test", "token-2.thumb").value;
  ASSERT_TRUE(provider->Present("www.example.test", "token-2", "token-2.thumb").has_value());
  EXPECT_EQ(Served(kFqdn), Sorted({"left-by-someone", "and-another", value, second}));

  // Clean-up takes out only its own value: the user's values and the other challenge's stay.
  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
  EXPECT_EQ(dns_.Calls().back().operation, "UpdateRecordSet");
  EXPECT_EQ(dns_.Calls().back().path, "/v2/zones/" + zone_.id + "/recordsets/" + before);
  EXPECT_EQ(
      LastBody("UpdateRecordSet"),
      (core::Json{{"name", kFqdn},
                  {"description", "made by hand"},
                  {"type", "TXT"},
                  {"ttl", 300},
                  {"records", {"\"left-by-someone\"", "\"and-another\"", "\"" + second + "\""}}}));
  EXPECT_EQ(Served(kFqdn), Sorted({"left-by-someone", "and-another", second}));
  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-2", "token-2.thumb").has_value());
  ASSERT_EQ(SetsAt(kFqdn).size(), 1u);
  EXPECT_EQ(SetsAt(kFqdn)[0].records,
            (std::vector<std::string>{"\"left-by-someone\"", "\"and-another\""}));
  EXPECT_EQ(Served(kFqdn), Sorted({"left-by-someone", "and-another"}));
  knot_->RemoveRecord(kFqdn, "TXT");  // the suite's next test starts without them
}

TEST_F(HuaweiCloudProvider, CreatesANewSetAndForgetsItAfterCleanUp) {
  AddZones();
  // Another type at the name, and a TXT set at a longer name that the name filter also finds.
  dns_.AddRecordSet(zone_.id, kFqdn, "A", {"127.0.0.9"});
  dns_.AddRecordSet(zone_.id, "x._acme-challenge.www.example.test.", "TXT", {"\"other\""});
  const std::string value = acme::GetChallengeInfo("www.example.test", kKeyAuth).value;

  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", kKeyAuth).has_value());
  EXPECT_EQ(LastBody("CreateRecordSet"),
            (core::Json{{"name", kFqdn},
                        {"description", "Added record for ACME dns-01 challenge using vela client"},
                        {"type", "TXT"},
                        {"ttl", 300},
                        {"records", {"\"" + value + "\""}}}));
  EXPECT_EQ(Served(kFqdn), std::vector<std::string>{value});

  // A set that held only our value goes as a whole.
  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
  EXPECT_EQ(dns_.Calls().back().operation, "DeleteRecordSet");
  EXPECT_EQ(SetsAt(kFqdn).size(), 1u);  // the A set stays
  EXPECT_EQ(SetsAt("x._acme-challenge.www.example.test.").size(), 1u);
  EXPECT_TRUE(Served(kFqdn).empty());
  // The booked ID is gone with the set.
  auto again = provider->CleanUp("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(),
            "huaweicloud: unknown record ID for '" + std::string(kFqdn) + "' 'token-1'");
}

TEST_F(HuaweiCloudProvider, CustomRecordsAreQuotedWithEscapesUnlessCname) {
  AddZones();
  struct Case {
    std::string token;
    std::string owner;
    std::string sent;    // the value in the record set
    uint16_t qtype;      // what knot then serves
    std::string served;  // and its text
  };
  const std::vector<Case> cases = {
      {"?name=_dnsauth&type=TXT&value=a%22b%5Cc", "_dnsauth.example.test.", R"("a\"b\\c")", 16,
       R"(a"b\c)"},
      {"?name=_acme-challenge&type=CNAME&value=target.example.net", "_acme-challenge.example.test.",
       "target.example.net", 5, "target.example.net."},
  };
  auto provider = NewProvider();
  for (const Case& c : cases) {
    ASSERT_TRUE(provider->Present("example.test", c.token, kKeyAuth).has_value()) << c.token;
    ASSERT_EQ(SetsAt(c.owner).size(), 1u) << c.token;
    EXPECT_EQ(SetsAt(c.owner)[0].records, std::vector<std::string>{c.sent}) << c.token;
    EXPECT_EQ(Served(c.owner, c.qtype), std::vector<std::string>{c.served}) << c.token;
    // The set is found by the token, in the zone of the record written: the CNAME now at
    // "_acme-challenge" must not lead the zone lookup to the target's zone.
    ASSERT_TRUE(provider->CleanUp("example.test", c.token, kKeyAuth).has_value()) << c.token;
    EXPECT_TRUE(SetsAt(c.owner).empty()) << c.token;
  }
}

TEST_F(HuaweiCloudProvider, GivesUpOnASetThatStaysPendingButStillCleansItUp) {
  fakes::HuaweiDnsServer slow{{.pending_reads = 1000, .knot = knot_.get()}};
  env_.Set("QUILLON_ENDPOINT_HUAWEI_DNS", slow.Url());
  slow.AddZone("example.test");
  auto provider = NewProvider("huawei-dns-test-secret", 200ms);
  auto presented = provider->Present("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(presented.has_value());
  EXPECT_EQ(presented.error().Message(),
            "huaweicloud: record set sync on www.example.test: time limit exceeded: last error: "
            "status: PENDING_CREATE");
  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
  EXPECT_TRUE(slow.RecordSets().empty());
}

TEST_F(HuaweiCloudProvider, FailuresCarryThePrefixAndTheCause) {
  dns_.AddZone("other.test");
  auto missing = NewProvider()->Present("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "huaweicloud: zone \"example.test.\" not found");

  auto refused = NewProvider("wrong-secret")->Present("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Message().starts_with(
      "huaweicloud: ListPublicZones: [status code 401] APIGW.0301: Incorrect IAM authentication "
      "information: verify aksk signature fail (request id: "))
      << refused.error().Message();
  EXPECT_NE(refused.error().Find<cloud::huawei::ServiceError>(), nullptr);

  auto outside = NewProvider()->Present("www.elsewhere.invalid", "token-1", kKeyAuth);
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(outside.error().Message().starts_with(
      "huaweicloud: could not find zone for domain \"_acme-challenge.www.elsewhere.invalid.\": "))
      << outside.error().Message();
}

TEST(HuaweiCloudConfig, ChecksSettingsCredentialsAndRegion) {
  quillon::testing::ScopedEnv env{{"HUAWEICLOUD_TTL", "600"},
                                  {"HUAWEICLOUD_POLLING_INTERVAL", "5"}};
  Config config = NewDefaultConfig();
  EXPECT_EQ(config.settings.ttl, 600);
  EXPECT_EQ(config.settings.http_timeout, 30s);
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "huaweicloud: the configuration of the DNS provider is nil");
  config.access_key_id = "ak";
  config.secret_access_key = "sk";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(), "huaweicloud: credentials missing");
  config.region = "mars-north-1";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(),
            "huaweicloud: safe region: unknown region \"mars-north-1\"");
  config.region = "cn-north-1";
  env.Set("QUILLON_ENDPOINT_HUAWEI_DNS", "ftp://127.0.0.1:9");
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(),
            "huaweicloud: client build: unsupported endpoint scheme \"ftp\"");
  env.Set("QUILLON_ENDPOINT_HUAWEI_DNS", "http://127.0.0.1:9");
  auto provider = NewDNSProviderConfig(&config);
  ASSERT_TRUE(provider.has_value());
  EXPECT_EQ((*provider)->Timeout()->interval, 5s);
}

}  // namespace
}  // namespace quillon::dnsprov::huaweicloud

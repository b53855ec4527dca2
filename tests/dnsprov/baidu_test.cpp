// The baidu provider against the Baidu DNS stand-in, which checks every request's bce-auth-v1
// signature and publishes the records it accepts into knot.
#include "dnsprov/baidu.h"

#include <gtest/gtest.h>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "fakes/baidu_dns.h"

namespace quillon::dnsprov::baidu {
namespace {

constexpr char kKeyAuth[] = "token-1.thumbprint";

class BaiduProvider : public testing::KnotZones {
 protected:
  // A wrong secret still builds a provider here; the refusal comes with its first request. If
  // construction fails, the expectation is recorded and a null pointer is returned, so the caller
  // must not go on to use it.
  std::shared_ptr<DNSProvider> NewProvider(std::string secret = "bce-test-sk") {
    Config config = NewDefaultConfig();
    config.access_key_id = "bce-test-ak";
    config.secret_access_key = std::move(secret);
    auto provider = NewDNSProviderConfig(&config);
    EXPECT_TRUE(provider.has_value()) << provider.error().Message();
    return provider.value_or(nullptr);
  }
  // "rr type value" of every record the stand-in holds, in creation order.
  std::vector<std::string> Held() const {
    // Creation order is kept, so a comparison with this list also shows that surviving records
    // were not deleted and written again.
    std::vector<std::string> rows;
    for (const auto& r : baidu_.Records()) rows.push_back(r.rr + " " + r.type + " " + r.value);
    return rows;
  }

  // Listing pages of two records, so that clean-up has to follow the markers.
  fakes::BaiduDnsServer baidu_{{.max_keys = 2, .knot = knot_.get()}};
  // Declared after baidu_ because members are initialised in declaration order and the URL is
  // needed here.
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_BAIDU_DNS", baidu_.Url()}};
};

TEST_F(BaiduProvider, PresentsAndCleansUpTheRecordOnALaterListingPage) {
  baidu_.AddZone("example.test");
  baidu_.AddRecord("example.test", "www", "A", "127.0.0.7");
  // Same name and type as the challenge record but another value: matching on name and type alone
  // would delete this one.
  baidu_.AddRecord("example.test", "_acme-challenge.www", "TXT", "left-by-someone");
  baidu_.AddRecord("example.test", "mail", "CNAME", "mx.example.test.");
  // Derived from the same key authorization that Present receives, so the test needs no hard-coded
  // digest.
  const std::string value = acme::GetChallengeInfo("www.example.test", kKeyAuth).value;

  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", kKeyAuth).has_value());
  const auto add = baidu_.Calls().back();
  EXPECT_EQ(add.method, "POST");
  EXPECT_EQ(add.path, "/v1/dns/zone/example.test/record");
  EXPECT_EQ(add.query.at("clientToken").size(), 32u);
  // Compared as parsed JSON, so the order of the members does not matter. The fixture sets no TTL;
  // 300 is the default.
  EXPECT_EQ(add.body, (nlohmann::json{{"description", "vela"},
                                      {"rr", "_acme-challenge.www"},
                                      {"ttl", 300},
                                      {"type", "TXT"},
                                      {"value", value}}));
  // Vector comparison depends on order, and where the digest sorts relative to the other text is
  // not evident, so the expected list is sorted.
  std::vector<std::string> both = {value, "left-by-someone"};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(Served("_acme-challenge.www.example.test."), both);

  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
  std::vector<std::string> listed_markers;
  // The log also covers Present, so a GET sent there would be counted too.
  for (const auto& call : baidu_.Calls()) {
    if (call.method != "GET") continue;
    // A missing marker is noted as an empty string; the first page is expected to be asked for
    // that way.
    listed_markers.push_back(call.query.contains("marker") ? call.query.at("marker") : "");
  }
  ASSERT_EQ(listed_markers.size(), 2u);  // the record is the fourth: the second page
  EXPECT_EQ(listed_markers[0], "");
  EXPECT_FALSE(listed_markers[1].empty());
  EXPECT_EQ(baidu_.Calls().back().method, "DELETE");
  EXPECT_EQ(Held(),
            (std::vector<std::string>{"www A 127.0.0.7", "_acme-challenge.www TXT left-by-someone",
                                      "mail CNAME mx.example.test."}));
  EXPECT_EQ(Served("_acme-challenge.www.example.test."),
            std::vector<std::string>{"left-by-someone"});

  // Once it is gone, the listing runs out on its last page.
  auto none = provider->CleanUp("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "baiducloud: find record: record not found");
}

TEST_F(BaiduProvider, CustomRecordsAreCleanedUpByNameTypeAndValue) {
  baidu_.AddZone("example.test");
  // An earlier validation of another name pointed at the same target of the authority.
  baidu_.AddRecord("example.test", "_dnsauth.shop", "CNAME", "dcv.ca.test");
  auto provider = NewProvider();
  // A token of this form sets the record's name, type and value itself, in place of the
  // _acme-challenge TXT record.
  const std::string token = "?name=_dnsauth&type=CNAME&value=dcv.ca.test";
  auto presented = provider->Present("example.test", token, kKeyAuth);
  ASSERT_TRUE(presented.has_value()) << presented.error().Message();
  // The two records differ in name only, so a clean-up that compared just type and value would hit
  // the older one first.
  EXPECT_EQ(Held(), (std::vector<std::string>{"_dnsauth.shop CNAME dcv.ca.test",
                                              "_dnsauth CNAME dcv.ca.test"}));
  EXPECT_EQ(Served("_dnsauth.example.test.", 5), std::vector<std::string>{"dcv.ca.test."});

  ASSERT_TRUE(provider->CleanUp("example.test", token, kKeyAuth).has_value());
  EXPECT_EQ(Held(), std::vector<std::string>{"_dnsauth.shop CNAME dcv.ca.test"});
  EXPECT_TRUE(Served("_dnsauth.example.test.", 5).empty());
}

TEST_F(BaiduProvider, FailuresCarryThePrefixAndTheServiceText) {
  baidu_.AddZone("example.test");
  auto refused = NewProvider("not-the-secret")->Present("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Message().starts_with(
      "baiducloud: create record: [status code 400] SignatureDoesNotMatch: The request signature "
      "we calculated does not match"))
      << refused.error().Message();
  // The service's error stays reachable as a typed object beneath the prefixed text, so callers
  // can test the code without parsing the message.
  EXPECT_EQ(refused.error().Find<cloud::baidu::ServiceError>()->code, "SignatureDoesNotMatch");
  EXPECT_EQ(refused.error().Message().find("not-the-secret"), std::string::npos);

  // Clean-up has to list before it can delete, so the bad signature surfaces under the listing's
  // prefix, not the deletion's.
  auto listing = NewProvider("not-the-secret")->CleanUp("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(listing.has_value());
  EXPECT_TRUE(listing.error().Message().starts_with("baiducloud: list record: [status code 400] "))
      << listing.error().Message();

  // The secret is right this time, which leaves the zone lookup as the cause of the failure.
  auto outside = NewProvider()->Present("www.elsewhere.invalid", "token-1", kKeyAuth);
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(outside.error().Message().starts_with(
      "baiducloud: could not find zone for domain \"www.elsewhere.invalid\": "))
      << outside.error().Message();
  EXPECT_TRUE(baidu_.Records().empty());
}

TEST(BaiduConfig, ChecksSettingsAndCredentials) {
  // Must be set before NewDefaultConfig runs, since that call reads the variables.
  quillon::testing::ScopedEnv env{{"BAIDUCLOUD_TTL", "900"}, {"BAIDUCLOUD_POLLING_INTERVAL", "5"}};
  Config config = NewDefaultConfig();
  EXPECT_EQ(config.settings.ttl, 900);
  EXPECT_FALSE(config.settings.http_timeout.has_value());
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "baiducloud: the configuration of the DNS provider is nil");
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(), "baiducloud: credentials missing");
  // Only both keys missing counts as missing credentials; the service judges the rest.
  config.access_key_id = "ak";
  auto provider = NewDNSProviderConfig(&config);
  ASSERT_TRUE(provider.has_value());
  // The interval of 5 seconds comes from the environment; the timeout has no override here and
  // stays at its default of 60.
  EXPECT_EQ((*provider)->Timeout()->interval, std::chrono::seconds(5));
  EXPECT_EQ((*provider)->Timeout()->timeout, std::chrono::seconds(60));
}

}  // namespace
}  // namespace quillon::dnsprov::baidu

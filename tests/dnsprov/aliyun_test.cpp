// The aliyun provider against the Alidns stand-in, which checks every request's signature and
// publishes the records it accepts into knot.
#include "dnsprov/aliyun.h"

#include <gtest/gtest.h>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "fakes/alidns.h"

namespace quillon::dnsprov::aliyun {
namespace {

// Puts an expected list into the order Held returns. A challenge value is computed, so its place
// next to a literal such as "left-by-someone" cannot be read off the source.
std::vector<std::string> Sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

// An ACME key authorization is the token, a dot and the account key's thumbprint, so its first
// part matches the "token-1" the tests pass. The TXT value is derived from this whole string.
constexpr char kKeyAuth[] = "token-1.thumbprint";

class AliyunProvider : public testing::KnotZones {
 protected:
  // Uses EXPECT because ASSERT cannot return from a function that has a result. If construction
  // fails, the failure is recorded and the caller gets a null pointer.
  std::shared_ptr<DNSProvider> NewProvider(std::string secret = "alidns-test-secret") {
    Config config = NewDefaultConfig();
    config.api_key = "LTAI-test-id";
    config.secret_key = std::move(secret);
    auto provider = NewDNSProviderConfig(&config);
    EXPECT_TRUE(provider.has_value()) << provider.error().Message();
    return provider.value_or(nullptr);
  }
  // The values of records named `rr` of `type` the stand-in holds, sorted.
  std::vector<std::string> Held(const std::string& rr, const std::string& type) const {
    std::vector<std::string> values;
    for (const auto& record : alidns_.Records()) {
      if (record.rr == rr && record.type == type) values.push_back(record.value);
    }
    std::sort(values.begin(), values.end());
    return values;
  }

  // Pages of two rows, as if the account were large: the zone is only on the third page.
  fakes::AlidnsServer alidns_{{.max_page_size = 2, .knot = knot_.get()}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_ALIDNS", alidns_.Url()}};
};

// Walks one record through add, repeated add and removal, with three foreign records in the zone
// that must survive: one shares name and type, one only the name, one only the type. Held shows
// what the service keeps and Served what DNS answers, so both sides are checked after each change.
TEST_F(AliyunProvider, PresentsOnceAndCleansUpOnlyItsOwnValue) {
  for (const char* other : {"a.test", "b.test", "c.test", "d.test"}) alidns_.AddDomain(other);
  alidns_.AddDomain("example.test");
  // Made outside the program at the same name: another TXT value and another type.
  alidns_.AddRecord("example.test", "_acme-challenge.www", "TXT", "left-by-someone");
  alidns_.AddRecord("example.test", "_acme-challenge.www", "A", "127.0.0.9");
  alidns_.AddRecord("example.test", "_acme-challenge.api", "TXT", "another-name");
  const std::string value = acme::GetChallengeInfo("www.example.test", kKeyAuth).value;

  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", kKeyAuth).has_value());
  // The same record again: the service calls it a duplicate, the provider a success.
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", kKeyAuth).has_value());
  EXPECT_EQ(Held("_acme-challenge.www", "TXT"), Sorted({value, "left-by-someone"}));
  EXPECT_EQ(Served("_acme-challenge.www.example.test."), Sorted({value, "left-by-someone"}));

  const auto calls = alidns_.Calls();
  // Five domains at two per page put a.test and b.test on page 1, c.test and d.test on page 2 and
  // example.test on page 3. Each Present therefore makes three lookups and one add, and the zone
  // found by the first is not remembered for the second.
  EXPECT_EQ(alidns_.Actions(),
            (std::vector<std::string>{"DescribeDomains", "DescribeDomains", "DescribeDomains",
                                      "AddDomainRecord", "DescribeDomains", "DescribeDomains",
                                      "DescribeDomains", "AddDomainRecord"}));
  EXPECT_EQ(calls[2].params.at("PageNumber"), "3");
  // The whole map is compared, so an extra parameter would fail as well. The TTL of 600 is what
  // NewDefaultConfig gives, since NewProvider sets only the credentials.
  EXPECT_EQ(calls[3].params, (std::map<std::string, std::string>{{"DomainName", "example.test"},
                                                                 {"RR", "_acme-challenge.www"},
                                                                 {"TTL", "600"},
                                                                 {"Type", "TXT"},
                                                                 {"Value", value}}));
  EXPECT_EQ(calls[7].error_code, "DomainRecordDuplicate");

  // Only our value goes: the user's TXT record at the same name stays.
  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
  EXPECT_EQ(Held("_acme-challenge.www", "TXT"), std::vector<std::string>{"left-by-someone"});
  EXPECT_EQ(Held("_acme-challenge.www", "A"), std::vector<std::string>{"127.0.0.9"});
  EXPECT_EQ(Held("_acme-challenge.api", "TXT"), std::vector<std::string>{"another-name"});
  EXPECT_EQ(Served("_acme-challenge.www.example.test."),
            std::vector<std::string>{"left-by-someone"});
  const auto cleanup = alidns_.Calls();
  // The two Present calls fill indexes 0 to 7 and the zone lookup of CleanUp takes 8 to 10, so the
  // record listing is at 11.
  EXPECT_EQ(cleanup[11].action, "DescribeDomainRecords");
  EXPECT_EQ(cleanup[11].params.at("PageSize"), "500");
  EXPECT_EQ(std::count_if(cleanup.begin(), cleanup.end(),
                          [](const auto& c) { return c.action == "DeleteDomainRecord"; }),
            1);
  knot_->RemoveRecord("_acme-challenge.www.example.test.", "TXT");  // the suite's next test
}

// The account lists the zone under its Unicode name, while the domain to prove arrives in
// punycode. The match has to be made on the punycode form, and the API calls then have to use the
// listed name.
TEST_F(AliyunProvider, FindsAUnicodeZoneByItsPunycode) {
  alidns_.AddDomain("中国.test", "xn--fiqs8s.test");
  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("www.xn--fiqs8s.test", "token-1", kKeyAuth).has_value());
  // The add is the last call Present makes, so back() is that request.
  const auto added = alidns_.Calls().back();
  EXPECT_EQ(added.params.at("DomainName"), "中国.test");  // the account's own name
  EXPECT_EQ(added.params.at("RR"), "_acme-challenge.www");
  EXPECT_EQ(Served("_acme-challenge.www.xn--fiqs8s.test.").size(), 1u);

  ASSERT_TRUE(provider->CleanUp("www.xn--fiqs8s.test", "token-1", kKeyAuth).has_value());
  EXPECT_TRUE(alidns_.Records().empty());
}

// A token that starts with a question mark describes the record itself: here name _dnsauth, type
// TXT and the value to write. Nothing derived from kKeyAuth is stored, and CleanUp needs the same
// token to find the record again.
TEST_F(AliyunProvider, CustomRecordsAreWrittenAsGiven) {
  alidns_.AddDomain("example.test");
  auto provider = NewProvider();
  const std::string token = "?name=_dnsauth&type=TXT&value=custom-value";
  ASSERT_TRUE(provider->Present("example.test", token, kKeyAuth).has_value());
  EXPECT_EQ(Held("_dnsauth", "TXT"), std::vector<std::string>{"custom-value"});
  EXPECT_EQ(Served("_dnsauth.example.test."), std::vector<std::string>{"custom-value"});
  ASSERT_TRUE(provider->CleanUp("example.test", token, kKeyAuth).has_value());
  EXPECT_TRUE(alidns_.Records().empty());
}

TEST_F(AliyunProvider, FailuresCarryThePrefixAndTheCause) {
  alidns_.AddDomain("other.test");
  // DNS knows example.test, so the zone is determined, but the account holds only other.test.
  auto missing = NewProvider()->Present("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "alicloud: zone example.test. not found in AliDNS for domain "
            "_acme-challenge.www.example.test.");

  // The signature is refused on the first API call, the domain listing, so the account's domains
  // play no part.
  auto refused = NewProvider("wrong-secret")->Present("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Message().starts_with(
      "alicloud: API call failed: DescribeDomains: [status code 400] SignatureDoesNotMatch: "))
      << refused.error().Message();
  // The typed cause is still reachable beneath the prefixed text.
  EXPECT_NE(refused.error().Find<cloud::aliyun::ServiceError>(), nullptr);

  // No zone served by knot encloses this name, so the lookup in DNS fails and the message differs
  // from the one for a zone missing in the account.
  auto outside = NewProvider()->Present("www.elsewhere.invalid", "token-1", kKeyAuth);
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(outside.error().Message().starts_with("alicloud: could not find zone: "))
      << outside.error().Message();
}

TEST(AliyunConfig, ChecksSettingsAndCredentials) {
  quillon::testing::ScopedEnv env{{"ALICLOUD_TTL", "900"}, {"ALICLOUD_POLLING_INTERVAL", "5"}};
  // The environment has to be set before this call, which reads the TTL from it. The region and
  // the HTTP timeout checked below are defaults.
  Config config = NewDefaultConfig();
  EXPECT_EQ(config.settings.ttl, 900);
  EXPECT_EQ(config.region_id, "cn-hangzhou");
  EXPECT_EQ(config.settings.http_timeout, std::chrono::seconds(10));
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "alicloud: the configuration of the DNS provider is nil");
  // A key id without its secret is half a credential and is refused like none at all.
  config.api_key = "id";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(),
            "alicloud: ram role or credentials missing");
  config.secret_key = "secret";
  auto provider = NewDNSProviderConfig(&config);
  ASSERT_TRUE(provider.has_value());
  // The five seconds come from ALICLOUD_POLLING_INTERVAL, carried through the configuration into
  // the provider.
  EXPECT_EQ((*provider)->Timeout()->interval, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quillon::dnsprov::aliyun

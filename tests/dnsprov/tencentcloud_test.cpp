// The tencentcloud provider against the DNSPod stand-in, which checks every request's signature
// and parameters and publishes the records it accepts into knot.
#include "dnsprov/tencentcloud.h"

#include <gtest/gtest.h>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "fakes/dnspod.h"

namespace quillon::dnsprov::tencentcloud {
namespace {

using Json = nlohmann::json;

// The part before the dot is the token that the tests hand to Present and CleanUp next to it.
constexpr char kKeyAuth[] = "token-1.thumbprint";

// dnspod_ is declared before env_, which needs its URL; members are initialised in that order.
class TencentCloudProvider : public testing::KnotZones {
 protected:
  std::shared_ptr<DNSProvider> NewProvider(std::string secret = "dnspod-test-secret") {
    Config config = NewDefaultConfig();
    config.secret_id = "AKID-dnspod-test-id";
    config.secret_key = std::move(secret);
    auto provider = NewDNSProviderConfig(&config);
    // The ASSERT macros cannot be used in a function with a result. On failure the error is
    // reported here and the caller receives a null pointer.
    EXPECT_TRUE(provider.has_value()) << provider.error().Message();
    return provider.value_or(nullptr);
  }
  // "<name> <type> <line> <value>" of every record the stand-in holds, sorted.
  std::vector<std::string> Held() const {
    std::vector<std::string> rows;
    for (const auto& r : dnspod_.Records()) {
      rows.push_back(r.name + " " + r.type + " " + r.line + " " + r.value);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Pages of two rows, as if the account were large: the zone is only on the third page.
  fakes::DnspodServer dnspod_{{.max_page_size = 2, .knot = knot_.get()}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_DNSPOD", dnspod_.Url()}};
};

TEST_F(TencentCloudProvider, PresentsOnTheDefaultLineAndCleansUpOnlyItsOwnValue) {
  // Four domains fill the first two pages of two, at offsets 0 and 2. example.test comes fifth and
  // is found at offset 4, so a lookup that stopped after one page would miss it.
  for (const char* other : {"a.test", "b.test", "c.test", "d.test"}) dnspod_.AddDomain(other);
  const auto zone = dnspod_.AddDomain("example.test");
  // Made outside the program at the same name: another value, another line, another type.
  dnspod_.AddRecord("example.test", "_acme-challenge.www", "TXT", "left-by-someone");
  // Same name and type as the challenge record but on another line. The listing for the clean-up
  // has to be limited by line as well, and this row must survive.
  dnspod_.AddRecord("example.test", "_acme-challenge.www", "TXT", "telecom-only", "电信");
  dnspod_.AddRecord("example.test", "_acme-challenge.www", "A", "127.0.0.9");
  dnspod_.AddRecord("example.test", "_acme-challenge.api", "TXT", "another-name");
  const std::string value = acme::GetChallengeInfo("www.example.test", kKeyAuth).value;

  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", kKeyAuth).has_value());
  std::vector<std::string> both = {value, "left-by-someone"};
  // The challenge value is a digest, so whether it sorts before or after the fixed text is not
  // evident from the code.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(Served("_acme-challenge.www.example.test."), both);  // the default line only
  auto calls = dnspod_.Calls();
  // ASSERT, because calls[2] and calls[3] are read next. The order also shows that the zone search
  // ends with the page that holds the zone and that creating needs no look at existing records.
  ASSERT_EQ(dnspod_.Actions(), (std::vector<std::string>{"DescribeDomainList", "DescribeDomainList",
                                                         "DescribeDomainList", "CreateRecord"}));
  EXPECT_EQ(calls[2].params.at("Offset"), 4);
  // The whole object is compared, so a parameter too many fails as much as a missing one.
  EXPECT_EQ(calls[3].params, (Json{{"Domain", "example.test"},
                                   {"DomainId", zone.id},
                                   {"SubDomain", "_acme-challenge.www"},
                                   {"RecordType", "TXT"},
                                   {"RecordLine", "默认"},
                                   {"Value", value},
                                   {"TTL", 600}}));
  EXPECT_EQ(calls[3].language, "zh-CN");

  // A second challenge for the same name.
  const std::string second = acme::GetChallengeInfo("www.example.test", "token-2.thumb").value;
  // Two challenge values now share one name, type and line. A clean-up that went by these three
  // alone would take both, and the user's record with them.
  ASSERT_TRUE(provider->Present("www.example.test", "token-2", "token-2.thumb").has_value());

  // Only our own value goes: the user's record and the other challenge's stay.
  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
  // Six records were held before the clean-up. The five that remain are all but the value
  // belonging to token-1.
  std::vector<std::string> held = {
      "_acme-challenge.api TXT 默认 another-name", "_acme-challenge.www A 默认 127.0.0.9",
      "_acme-challenge.www TXT 默认 " + second, "_acme-challenge.www TXT 默认 left-by-someone",
      "_acme-challenge.www TXT 电信 telecom-only"};
  std::sort(held.begin(), held.end());
  EXPECT_EQ(Held(), held);
  std::vector<std::string> left = {second, "left-by-someone"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(Served("_acme-challenge.www.example.test."), left);
  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-2", "token-2.thumb").has_value());
  EXPECT_EQ(Served("_acme-challenge.www.example.test."),
            std::vector<std::string>{"left-by-someone"});
  knot_->RemoveRecord("_acme-challenge.www.example.test.", "TXT");  // the suite's next test
  // The earlier copy dates from before the clean-ups and holds no DescribeRecordList, so the calls
  // are fetched again.
  calls = dnspod_.Calls();
  const auto listed = std::find_if(calls.begin(), calls.end(),
                                   [](const auto& c) { return c.action == "DescribeRecordList"; });
  // The iterator is dereferenced next, which at end() would be undefined.
  ASSERT_NE(listed, calls.end());
  // The listing spells its parameter "Subdomain", while CreateRecord above has "SubDomain". JSON
  // keys are case-sensitive, so the two must not be made alike.
  EXPECT_EQ(listed->params, (Json{{"Domain", "example.test"},
                                  {"DomainId", zone.id},
                                  {"Subdomain", "_acme-challenge.www"},
                                  {"RecordType", "TXT"},
                                  {"RecordLine", "默认"}}));
  const auto actions = dnspod_.Actions();
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "DeleteRecord"), 2);  // one per clean-up
}

// DNSPod answers an empty listing with an error; for the clean-up that only means nothing is
// left to remove.
TEST_F(TencentCloudProvider, AnEmptyRecordListIsNoFailure) {
  // The zone exists but has no records, so the zone lookup succeeds and the listing is what comes
  // back empty.
  dnspod_.AddDomain("example.test");
  ASSERT_TRUE(NewProvider()->CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
  const auto calls = dnspod_.Calls();
  // The listing being the last call also shows that no DeleteRecord followed it.
  ASSERT_EQ(calls.back().action, "DescribeRecordList");
  EXPECT_EQ(calls.back().error_code, "ResourceNotFound.NoDataOfRecord");
}

TEST_F(TencentCloudProvider, CustomRecordInAUnicodeZone) {
  // The zone has two spellings: the account lists the Unicode one, while the program and DNS use
  // the xn-- form. The lookup has to match one to the other.
  dnspod_.AddDomain("中国.test", "xn--fiqs8s.test");
  auto provider = NewProvider();
  const std::string token = "?name=_dnsauth&type=TXT&value=custom-value";
  ASSERT_TRUE(provider->Present("xn--fiqs8s.test", token, kKeyAuth).has_value());
  const auto created = dnspod_.Calls().back();
  EXPECT_EQ(created.params.at("Domain"), "中国.test");  // the account's own name
  EXPECT_EQ(created.params.at("SubDomain"), "_dnsauth");
  EXPECT_EQ(Served("_dnsauth.xn--fiqs8s.test."), std::vector<std::string>{"custom-value"});

  // The same token is passed again, since it is what tells the clean-up the custom record's name,
  // type and value. Unlike the spaceship provider, this one removes custom records too.
  ASSERT_TRUE(provider->CleanUp("xn--fiqs8s.test", token, kKeyAuth).has_value());
  EXPECT_TRUE(dnspod_.Records().empty());
}

TEST_F(TencentCloudProvider, FailuresCarryThePrefixAndTheServiceText) {
  dnspod_.AddDomain("other.test");
  // The account holds just other.test, so the listing succeeds and the zone is missing from it.
  // The message names both the zone and the full record name, each with its final dot.
  auto missing = NewProvider()->Present("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "tencentcloud: failed to get hosted zone: zone example.test. not found in dnspod for "
            "domain _acme-challenge.www.example.test.");

  // The signature is refused on the first call, the zone listing, so the error carries the wording
  // of the lookup and not that of the creation.
  auto refused = NewProvider("wrong-secret")->Present("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Message().starts_with(
      "tencentcloud: failed to get hosted zone: API call failed: DescribeDomainList: "
      "AuthFailure.SignatureFailure: 签名错误。"))
      << refused.error().Message();
  // The service's error must stay reachable by type beneath the added texts, so that a caller need
  // not search the message.
  EXPECT_NE(refused.error().Find<cloud::tencent::ServiceError>(), nullptr);

  // Here the zone cannot even be determined, which is a different error from a zone that is known
  // but absent from the account, as above.
  auto outside = NewProvider()->CleanUp("www.elsewhere.invalid", "token-1", kKeyAuth);
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(outside.error().Message().starts_with(
      "tencentcloud: failed to get hosted zone: could not find zone: "))
      << outside.error().Message();

  // The create failure is worded after the API.
  dnspod_.AddDomain("example.test");
  // With example.test added, the zone lookup passes and the failure moves on to CreateRecord. The
  // variable has to be set before NewProvider reads the TTL.
  quillon::testing::ScopedEnv ttl{{"TENCENTCLOUD_TTL", "700000"}};
  auto too_long = NewProvider()->Present("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_TRUE(too_long.error().Message().starts_with(
      "dnspod: API call failed: CreateRecord: InvalidParameterValue.TTLInvalid: "))
      << too_long.error().Message();
}

TEST(TencentCloudConfig, ChecksSettingsAndCredentials) {
  // Has to come before NewDefaultConfig, which reads the environment. The last check of this test
  // follows the 5 through to the provider's Timeout.
  quillon::testing::ScopedEnv env{{"TENCENTCLOUD_POLLING_INTERVAL", "5"}};
  Config config = NewDefaultConfig();
  EXPECT_EQ(config.settings.ttl, 600);
  EXPECT_EQ(config.settings.propagation_timeout, std::chrono::seconds(60));
  EXPECT_EQ(config.settings.http_timeout, std::chrono::seconds(30));
  EXPECT_EQ(config.region, "");
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "tencentcloud: the configuration of the DNS provider is nil");
  // Each half of the credentials is tried alone, first the id and then the key; both cases must
  // give the same message.
  config.secret_id = "id";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(), "tencentcloud: credentials missing");
  config.secret_id = "";
  config.secret_key = "key";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(), "tencentcloud: credentials missing");
  config.secret_id = "id";
  auto provider = NewDNSProviderConfig(&config);
  ASSERT_TRUE(provider.has_value());
  EXPECT_EQ((*provider)->Timeout()->interval, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quillon::dnsprov::tencentcloud

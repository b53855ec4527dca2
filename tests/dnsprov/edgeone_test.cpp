// The edgeone provider against the EdgeOne stand-in, which checks every request's signature and
// parameters and publishes the records it accepts into knot.
#include "dnsprov/edgeone.h"

#include <gtest/gtest.h>

#include "acme/dns01_record.h"
#include "acme/idna.h"
#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "fakes/teo.h"

namespace quillon::dnsprov::edgeone {
namespace {

using Json = nlohmann::json;

constexpr char kKeyAuth[] = "token-1.thumbprint";

class EdgeOneProvider : public testing::KnotZones {
 protected:
  std::shared_ptr<DNSProvider> NewProvider(std::string secret = "teo-test-secret") {
    Config config = NewDefaultConfig();
    config.secret_id = "AKID-teo-test-id";
    config.secret_key = std::move(secret);
    auto provider = NewDNSProviderConfig(&config);
    EXPECT_TRUE(provider.has_value()) << provider.error().Message();
    return provider.value_or(nullptr);
  }

  fakes::TeoServer teo_{{.knot = knot_.get()}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_TEO", teo_.Url()}};
};

TEST_F(EdgeOneProvider, PresentsByFullNameAndCleansUpExactlyThatRecord) {
  // More sites than one page of DescribeZones holds (20): the zone is on the second page.
  for (int i = 0; i < 22; ++i) teo_.AddZone("site" + std::to_string(i) + ".test");
  const auto zone = teo_.AddZone("example.test");
  teo_.AddRecord("example.test", "_acme-challenge.www.example.test", "TXT", "left-by-someone");
  const std::string value = acme::GetChallengeInfo("www.example.test", kKeyAuth).value;

  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", kKeyAuth).has_value());
  auto calls = teo_.Calls();
  ASSERT_EQ(teo_.Actions(),
            (std::vector<std::string>{"DescribeZones", "DescribeZones", "CreateDnsRecord"}));
  EXPECT_EQ(calls[1].params.at("Offset"), 20);
  EXPECT_EQ(calls[2].params, (Json{{"ZoneId", zone.id},
                                   {"Name", "_acme-challenge.www.example.test"},
                                   {"Type", "TXT"},
                                   {"Content", value},
                                   {"TTL", 60}}));
  EXPECT_EQ(Served("_acme-challenge.www.example.test.").size(), 2u);

  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
  calls = teo_.Calls();
  ASSERT_EQ(calls.back().action, "DeleteDnsRecords");
  ASSERT_EQ(teo_.Records().size(), 1u);
  EXPECT_EQ(teo_.Records()[0].content, "left-by-someone");
  EXPECT_EQ(Served("_acme-challenge.www.example.test."),
            std::vector<std::string>{"left-by-someone"});

  // The book entry went with the record: a second clean-up has nothing to delete, and asks
  // nobody.
  const int requests = teo_.RequestCount();
  auto again = provider->CleanUp("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(),
            "edgeone: unknown record ID for '_acme-challenge.www.example.test.'");
  EXPECT_EQ(teo_.RequestCount(), requests);
}

TEST_F(EdgeOneProvider, AnUnknownTokenIsRefusedWithoutARequest) {
  teo_.AddZone("example.test");
  auto refused = NewProvider()->CleanUp("www.example.test", "never-presented", kKeyAuth);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(),
            "edgeone: unknown record ID for '_acme-challenge.www.example.test.'");
  EXPECT_EQ(teo_.RequestCount(), 0);
}

// A custom record under a Unicode label goes to the service in Punycode; the clean-up finds its
// zone through the standard name and deletes it by the remembered ID.
TEST_F(EdgeOneProvider, CustomRecordNamesAreSentInPunycode) {
  teo_.AddZone("example.test");
  auto provider = NewProvider();
  const std::string token = "?name=%E9%AA%8C%E8%AF%81&type=TXT&value=custom-value";  // "验证"
  ASSERT_TRUE(provider->Present("example.test", token, kKeyAuth).has_value());
  const auto ascii = acme::ToAsciiDomain("验证.example.test");
  ASSERT_TRUE(ascii.has_value()) << ascii.error().Message();
  EXPECT_EQ(teo_.Calls().back().params.at("Name"), *ascii);
  EXPECT_EQ(Served(*ascii + "."), std::vector<std::string>{"custom-value"});

  ASSERT_TRUE(provider->CleanUp("example.test", token, kKeyAuth).has_value());
  EXPECT_TRUE(teo_.Records().empty());
}

TEST_F(EdgeOneProvider, FailuresCarryThePrefixAndTheServiceText) {
  teo_.AddZone("other.test");
  auto missing = NewProvider()->Present("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "edgeone: failed to get hosted zone: zone example.test. not found for domain "
            "_acme-challenge.www.example.test.");

  auto refused = NewProvider("wrong-secret")->Present("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Message().starts_with(
      "edgeone: failed to get hosted zone: API call failed: DescribeZones: "
      "AuthFailure.SignatureFailure: 签名错误。"))
      << refused.error().Message();
  EXPECT_NE(refused.error().Find<cloud::tencent::ServiceError>(), nullptr);

  // A refused create leaves nothing in the book.
  teo_.AddZone("example.test");
  quillon::testing::ScopedEnv ttl{{"EDGEONE_TTL", "30"}};
  auto provider = NewProvider();
  auto too_short = provider->Present("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(too_short.has_value());
  EXPECT_TRUE(too_short.error().Message().starts_with(
      "edgeone: API call failed: CreateDnsRecord: InvalidParameterValue: "))
      << too_short.error().Message();
  EXPECT_FALSE(provider->CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
}

TEST(EdgeOneConfig, ChecksSettingsAndCredentials) {
  quillon::testing::ScopedEnv env{{"EDGEONE_TTL", "120"}};
  Config config = NewDefaultConfig();
  EXPECT_EQ(config.settings.ttl, 120);
  EXPECT_EQ(config.settings.propagation_timeout, std::chrono::seconds(1200));
  EXPECT_EQ(config.settings.polling_interval, std::chrono::seconds(30));
  EXPECT_EQ(config.settings.http_timeout, std::chrono::seconds(30));
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "edgeone: the configuration of the DNS provider is nil");
  config.secret_key = "key";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(), "edgeone: credentials missing");
  config.secret_id = "id";
  EXPECT_TRUE(NewDNSProviderConfig(&config).has_value());
}

}  // namespace
}  // namespace quillon::dnsprov::edgeone

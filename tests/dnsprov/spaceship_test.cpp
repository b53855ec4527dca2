// The spaceship provider against the Spaceship stand-in, which checks the key and secret headers
// and each record's fields and publishes the records into knot.
#include "dnsprov/spaceship.h"

#include <gtest/gtest.h>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "fakes/spaceship.h"

namespace quillon::dnsprov::spaceship {
namespace {

// Members are initialised in the order of their declaration, and env_ asks spaceship_ for its URL,
// so the server has to stay declared before the environment. Destruction runs the other way round:
// the environment goes before the server it points to.
class SpaceshipProvider : public testing::KnotZones {
 protected:
  // gtest calls just the overriding SetUp, so the base class's has to be called from here.
  void SetUp() override {
    KnotZones::SetUp();
    spaceship_.AddDomain("example.test");
  }
  std::shared_ptr<DNSProvider> NewProvider(const std::string& secret = "ss-api-secret") {
    Config config = NewDefaultConfig();
    config.api_key = "ss-api-key";
    config.api_secret = secret;
    auto provider = NewDNSProviderConfig(&config);
    // EXPECT, because the ASSERT macros return void and do not compile in a function with a
    // result. The error text is evaluated on failure alone; the caller then gets a null pointer.
    EXPECT_TRUE(provider.has_value()) << provider.error().Message();
    return provider.value_or(nullptr);
  }

  fakes::SpaceshipServer spaceship_{{.knot = knot_.get()}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_SPACESHIP", spaceship_.Url()}};
};

TEST_F(SpaceshipProvider, SavesAndDeletesTheStandardRecord) {
  const std::string value = acme::GetChallengeInfo("ship.example.test", "a.thumb").value;
  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("ship.example.test", "a", "a.thumb").has_value());
  const auto puts = spaceship_.CallsOf("PUT");
  ASSERT_EQ(puts.size(), 1u);
  // The zone goes into the path and the record name is relative to it:
  // _acme-challenge.ship.example.test less example.test leaves _acme-challenge.ship.
  EXPECT_EQ(puts[0].target, "/api/v1/dns/records/example.test");
  // Compared as text, so the order of the keys and the absence of spaces count too.
  EXPECT_EQ(puts[0].body, R"({"items":[{"name":"_acme-challenge.ship","ttl":120,"type":"TXT",)"
                          R"("value":")" +
                              value + R"("}]})");
  EXPECT_EQ(puts[0].Header("X-Api-Key"), "ss-api-key");
  EXPECT_EQ(puts[0].Header("X-Api-Secret"), "ss-api-secret");
  EXPECT_EQ(Served("_acme-challenge.ship.example.test."), std::vector<std::string>{value});

  ASSERT_TRUE(provider->CleanUp("ship.example.test", "a", "a.thumb").has_value());
  const auto deletes = spaceship_.CallsOf("DELETE");
  ASSERT_EQ(deletes.size(), 1u);
  // A deletion names the record by name, type and value. It has no TTL, and the array is not
  // wrapped in "items" as it is when saving.
  EXPECT_EQ(deletes[0].body,
            R"([{"name":"_acme-challenge.ship","type":"TXT","value":")" + value + R"("}])");
  EXPECT_TRUE(spaceship_.Records().empty());
  EXPECT_TRUE(Served("_acme-challenge.ship.example.test.").empty());
}

// Spaceship takes a CNAME's target in "cname"; the custom record is saved under its own name.
TEST_F(SpaceshipProvider, CustomCnameRecordCarriesItsTargetWhereTheServiceReadsIt) {
  // A token of this form describes a record of its own. The name is put in front of the domain, so
  // _dnsauth becomes _dnsauth.ship within the zone.
  const std::string token = "?name=_dnsauth&type=CNAME&value=proof.example.test";
  ASSERT_TRUE(NewProvider()->Present("ship.example.test", token, "a.thumb").has_value());
  // at(0) throws if no PUT was made, which fails the test instead of reading past the end.
  EXPECT_EQ(spaceship_.CallsOf("PUT").at(0).body,
            R"({"items":[{"cname":"proof.example.test","name":"_dnsauth.ship","ttl":120,)"
            R"("type":"CNAME"}]})");
  EXPECT_EQ(Served("_dnsauth.ship.example.test.", 5),
            std::vector<std::string>{"proof.example.test."});
  // Clean-up removes the standard record only: the custom one stays.
  ASSERT_TRUE(NewProvider()->CleanUp("ship.example.test", token, "a.thumb").has_value());
  EXPECT_EQ(spaceship_.Records().size(), 1u);
}

TEST_F(SpaceshipProvider, ServiceErrorsShowDetailAndFields) {
  EXPECT_EQ(NewProvider("stolen")->Present("ship.example.test", "a", "a.thumb").error().Message(),
            "spaceship: add record: Unauthorized");
  // Set before NewProvider loads its settings. Spaceship has no minimum in the defaults table, and
  // the 30 travels to the service, whose refusal supplies the field name and the range.
  quillon::testing::ScopedEnv env{{"SPACESHIP_TTL", "30"}};
  EXPECT_EQ(NewProvider()->Present("ship.example.test", "a", "a.thumb").error().Message(),
            "spaceship: add record: Validation failed, items[0].ttl: must be between 60 and 3600");
  // Just the provider's own part is compared; the rest comes from the failed lookup.
  EXPECT_TRUE(
      NewProvider()
          ->CleanUp("www.elsewhere.invalid", "a", "a.thumb")
          .error()
          .Message()
          .starts_with("spaceship: could not find zone for domain \"www.elsewhere.invalid\": "));
}

TEST(SpaceshipConfig, CredentialsAndDefaults) {
  Config config = NewDefaultConfig();
  EXPECT_EQ(config.settings.ttl, 120);
  // The key without the secret must not be enough.
  config.api_key = "key";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(), "spaceship: credentials missing");
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "spaceship: the configuration of the DNS provider is nil");
  // This test runs without the fixture and its endpoint variable. Unsetting it also shuts out a
  // value from the surrounding shell, so the built-in address shows.
  quillon::testing::ScopedEnv env;
  env.Unset("QUILLON_ENDPOINT_SPACESHIP");
  EXPECT_EQ(ApiBaseUrl(), "https://spaceship.dev/api/v1/");
}

}  // namespace
}  // namespace quillon::dnsprov::spaceship

// The godaddy provider against the GoDaddy stand-in, which checks the sso-key header, replaces
// and deletes whole record sets as the service does, and publishes them into knot.
#include "dnsprov/godaddy.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "fakes/godaddy.h"

namespace quillon::dnsprov::godaddy {
namespace {

constexpr char kKeyAuth[] = "token-1.thumbprint";
constexpr char kName[] = "_acme-challenge.www.example.test.";
constexpr char kSetPath[] = "/v1/domains/example.test/records/TXT/_acme-challenge.www";

class GoDaddyProvider : public testing::KnotZones {
 protected:
  void SetUp() override {
    KnotZones::SetUp();
    godaddy_.AddDomain("example.test");
  }
  std::shared_ptr<DNSProvider> NewProvider(const std::string& secret = "gd-api-secret") {
    Config config = NewDefaultConfig();
    config.api_key = "gd-api-key";
    config.api_secret = secret;
    auto provider = NewDNSProviderConfig(&config);
    EXPECT_TRUE(provider.has_value()) << provider.error().Message();
    return provider.value_or(nullptr);
  }

  fakes::GoDaddyServer godaddy_{{.knot = knot_.get()}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_GODADDY", godaddy_.Url()}};
  const std::string value_ = acme::GetChallengeInfo("www.example.test", kKeyAuth).value;
};

// Another name than the other tests: the kept record stays in knot for the rest of the suite.
TEST_F(GoDaddyProvider, KeepsOtherRecordsOfTheSetAndPutsThemBackOnCleanUp) {
  const std::string name = "_acme-challenge.keep.example.test.";
  const std::string value = acme::GetChallengeInfo("keep.example.test", kKeyAuth).value;
  // The TTL of 3600 differs from the provider's default of 600, so the bodies below show whether
  // the kept record retains its own TTL or gets the provider's.
  godaddy_.AddRecord({"example.test", "TXT", "_acme-challenge.keep", "kept-value", 3600});
  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("keep.example.test", "token-1", kKeyAuth).has_value());

  auto puts = godaddy_.CallsOf("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].target, "/v1/domains/example.test/records/TXT/_acme-challenge.keep");
  // A PUT replaces the whole set, so the body must repeat the record that was there. Leaving it
  // out would delete it. The new value follows it with the default TTL.
  EXPECT_EQ(puts[0].body,
            R"([{"data":"kept-value","name":"_acme-challenge.keep","ttl":3600,"type":"TXT"},)"
            R"({"data":")" +
                value + R"(","name":"_acme-challenge.keep","ttl":600,"type":"TXT"}])");
  EXPECT_EQ(puts[0].Header("Authorization"), "sso-key gd-api-key:gd-api-secret");
  auto both = std::vector<std::string>{value, "kept-value"};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(Served(name), both);

  ASSERT_TRUE(provider->CleanUp("keep.example.test", "token-1", kKeyAuth).has_value());
  // Fetched again because the earlier list was a copy taken before the clean-up.
  puts = godaddy_.CallsOf("PUT");
  ASSERT_EQ(puts.size(), 2u);
  // With another record left, clean-up is a second PUT carrying the remainder. A DELETE would take
  // the kept record with it, hence the check that none was sent.
  EXPECT_EQ(puts[1].body,
            R"([{"data":"kept-value","name":"_acme-challenge.keep","ttl":3600,"type":"TXT"}])");
  EXPECT_TRUE(godaddy_.CallsOf("DELETE").empty());
  EXPECT_EQ(Served(name), std::vector<std::string>{"kept-value"});
}

TEST_F(GoDaddyProvider, DeletesTheSetWhenTheValueIsItsOnlyRecord) {
  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", kKeyAuth).has_value());
  EXPECT_EQ(Served(kName), std::vector<std::string>{value_});
  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", kKeyAuth).has_value());

  const auto deletes = godaddy_.CallsOf("DELETE");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].target, kSetPath);
  EXPECT_EQ(deletes[0].status, 204);
  // The single PUT is the one from Present: nothing is left to write back, so clean-up goes
  // straight to DELETE.
  EXPECT_EQ(godaddy_.CallsOf("PUT").size(), 1u);
  EXPECT_TRUE(godaddy_.Records().empty());
  EXPECT_TRUE(Served(kName).empty());
}

TEST_F(GoDaddyProvider, CustomRecordsGoInAndOutUnderTheirOwnNameAndType) {
  const std::string token = "?name=_dnsauth&type=CNAME&value=proof.example.test";
  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("www.example.test", token, kKeyAuth).has_value());
  const auto puts = godaddy_.CallsOf("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].target, "/v1/domains/example.test/records/CNAME/_dnsauth.www");
  EXPECT_EQ(puts[0].body,
            R"([{"data":"proof.example.test","name":"_dnsauth.www","ttl":600,"type":"CNAME"}])");
  // 5 is the DNS type number of CNAME. The target was sent without a final dot and is served with
  // one, as an absolute name.
  EXPECT_EQ(Served("_dnsauth.www.example.test.", 5),
            std::vector<std::string>{"proof.example.test."});

  ASSERT_TRUE(provider->CleanUp("www.example.test", token, kKeyAuth).has_value());
  ASSERT_EQ(godaddy_.CallsOf("DELETE").size(), 1u);
  // CleanUp needs the same token as Present, since the path it deletes is built from the name and
  // type in it.
  EXPECT_EQ(godaddy_.CallsOf("DELETE")[0].target,
            "/v1/domains/example.test/records/CNAME/_dnsauth.www");
  EXPECT_TRUE(godaddy_.Records().empty());
}

TEST_F(GoDaddyProvider, ServiceErrorsCarryCodeMessageAndFields) {
  // The existing records are read before anything is written, so wrong credentials already show up
  // as a failure to get them.
  auto refused = NewProvider("not-the-secret")->Present("www.example.test", "token-1", kKeyAuth);
  EXPECT_EQ(refused.error().Message(),
            "godaddy: failed to get TXT records: [status code: 401] UNABLE_TO_AUTHENTICATE: "
            "Unauthorized : Could not authenticate API key/secret");

  // Reads keep working, so the provider gets past fetching the set and fails at the PUT. That is
  // why the prefix below speaks of adding and not of getting.
  godaddy_.RefuseWrites();
  auto invalid = NewProvider()->Present("www.example.test", "token-1", kKeyAuth);
  EXPECT_EQ(invalid.error().Message(),
            "godaddy: failed to add TXT record: [status code: 422] INVALID_BODY: Request body "
            "doesn't fulfill schema, see details in `fields` [UNEXPECTED_TYPE: is not a valid "
            "record (path=records[0].data)]");

  auto outside = NewProvider()->CleanUp("www.elsewhere.invalid", "token-1", kKeyAuth);
  // Only the beginning is compared, as the text after the colon gives the cause of the failed
  // lookup, which this test doesn't pin down.
  EXPECT_TRUE(outside.error().Message().starts_with(
      "godaddy: could not find zone for domain \"www.elsewhere.invalid\": "))
      << outside.error().Message();
}

TEST(GoDaddyConfig, CredentialsTtlAndErrorText) {
  Config config = NewDefaultConfig();
  EXPECT_EQ(config.settings.ttl, 600);
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(), "godaddy: credentials missing");
  config.api_key = "key";
  // A key without a secret gets the same answer as no credentials at all.
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(), "godaddy: credentials missing");
  config.api_secret = "secret";
  // 599 is refused and 600 accepted further down, so 600 is the lowest TTL that passes.
  config.settings.ttl = 599;
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(),
            "godaddy: invalid TTL, TTL (599) must be greater than 600");
  config.settings.ttl = 600;
  EXPECT_TRUE(NewDNSProviderConfig(&config).has_value());
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "godaddy: the configuration of the DNS provider is nil");

  // Each entry of fields becomes one bracket of code and message. The path parts are optional: A
  // has both and gets two parentheses, while B has neither and ends after its message.
  EXPECT_EQ(ErrorBodyText(core::Json::parse(
                R"({"code":"INVALID_BODY","message":"bad","fields":[{"code":"A","message":"one",)"
                R"("path":"p","pathRelated":"q"},{"code":"B","message":"two"}]})")),
            "INVALID_BODY: bad [A: one (path=p) (pathRelated=q)] [B: two]");

  quillon::testing::ScopedEnv env;
  env.Unset("QUILLON_ENDPOINT_GODADDY");
  EXPECT_EQ(ApiBaseUrl(), "https://api.godaddy.com");
}

}  // namespace
}  // namespace quillon::dnsprov::godaddy

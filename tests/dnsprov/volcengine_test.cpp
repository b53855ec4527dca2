// The volcengine provider against the Volcengine DNS stand-in, which checks every request's
// HMAC-SHA256 signature and publishes the records it accepts into knot.
#include "dnsprov/volcengine.h"

#include <gtest/gtest.h>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "fakes/volcengine_dns.h"

namespace quillon::dnsprov::volcengine {
namespace {

constexpr char kKeyAuth[] = "token-1.thumbprint";

// The fakes depend on construction order. The base class must have knot_ ready before volc_ takes
// its pointer, so that setup can't move into SetUp(), which runs after the members are built.
class VolcengineProvider : public testing::KnotZones {
 protected:
  // NewDefaultConfig() has to run after env_ is in place, since it takes the host and scheme from
  // VOLC_HOST and VOLC_SCHEME. The default secret is the one the fake accepts; passing another
  // gives a provider whose signatures are refused. A construction failure is recorded without
  // ending the test, and value_or then yields a null pointer instead of reading a value that isn't
  // there.
  std::shared_ptr<DNSProvider> NewProvider(std::string secret = "volc-test-secret") {
    Config config = NewDefaultConfig();
    config.access_key = "AKLT-volc-test";
    config.secret_key = std::move(secret);
    auto provider = NewDNSProviderConfig(&config);
    EXPECT_TRUE(provider.has_value()) << provider.error().Message();
    return provider.value_or(nullptr);
  }
  std::vector<std::string> Actions() const {
    std::vector<std::string> actions;
    for (const auto& call : volc_.Calls()) actions.push_back(call.action);
    return actions;
  }

  fakes::VolcengineDnsServer volc_{{.knot = knot_.get()}};
  // Has to be declared after volc_, because members are initialized in declaration order and this
  // one calls volc_.Host(). The scheme is forced to http because the default is https.
  quillon::testing::ScopedEnv env_{{"VOLC_HOST", volc_.Host()}, {"VOLC_SCHEME", "http"}};
};

TEST_F(VolcengineProvider, AsksSuffixBySuffixThenCreatesAndDeletesByRecordId) {
  // The zone's ID is kept because CreateRecord must name the zone by this number, not by its
  // domain.
  const int64_t zid = volc_.AddZone("example.test");
  volc_.AddZone("test.example");  // a zone of the account the walk must not stop at
  const std::string value = acme::GetChallengeInfo("a.b.c.example.test", kKeyAuth).value;

  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("a.b.c.example.test", "token-1", kKeyAuth).has_value());
  // Four labels below the zone: the full name first, each without its trailing dot, down to the
  // first suffix with exactly one exact match.
  EXPECT_EQ(volc_.ZoneKeys(),
            (std::vector<std::string>{"_acme-challenge.a.b.c.example.test", "a.b.c.example.test",
                                      "b.c.example.test", "c.example.test", "example.test"}));
  const auto calls = volc_.Calls();
  // JSON objects compare by content, so the order in which the keys are written here doesn't
  // matter.
  EXPECT_EQ(calls.front().body, (nlohmann::json{{"Key", "_acme-challenge.a.b.c.example.test"},
                                                {"SearchMode", "exact"}}));
  EXPECT_EQ(calls.front().region, "cn-beijing");
  EXPECT_EQ(calls.back().action, "CreateRecord");
  // Host is the record name relative to the zone found: _acme-challenge.a.b.c.example.test less
  // .example.test leaves _acme-challenge.a.b.c. The TTL of 600 is the default, as the test sets
  // none.
  EXPECT_EQ(calls.back().body, (nlohmann::json{{"Host", "_acme-challenge.a.b.c"},
                                               {"TTL", 600},
                                               {"Type", "TXT"},
                                               {"Value", value},
                                               {"ZID", zid}}));
  EXPECT_EQ(Served("_acme-challenge.a.b.c.example.test."), std::vector<std::string>{value});
  ASSERT_EQ(volc_.Records().size(), 1u);
  // Read before the clean-up, which removes the record and with it the last place to learn the ID
  // that DeleteRecord must carry.
  const std::string created = volc_.Records()[0].id;

  ASSERT_TRUE(provider->CleanUp("a.b.c.example.test", "token-1", kKeyAuth).has_value());
  EXPECT_EQ(volc_.Calls().back().action, "DeleteRecord");
  EXPECT_EQ(volc_.Calls().back().body, (nlohmann::json{{"RecordID", created}}));
  EXPECT_TRUE(volc_.Records().empty());
  EXPECT_TRUE(Served("_acme-challenge.a.b.c.example.test.").empty());
  EXPECT_TRUE(volc_.OneRecordAddedAndRemoved());

  // The book entry went with the record: a second clean-up has nothing to delete.
  const auto before = volc_.Calls().size();
  // The refusal has to come from the provider's own book, so the call count stays where it was:
  // neither a zone lookup nor a delete goes out.
  auto again = provider->CleanUp("a.b.c.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(volc_.Calls().size(), before);
}

TEST_F(VolcengineProvider, StopsAtTheFirstSuffixWithOneExactMatch) {
  volc_.AddZone("example.test");
  volc_.AddZone("sub.example.test");
  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("www.sub.example.test", "token-1", kKeyAuth).has_value());
  EXPECT_EQ(volc_.ZoneKeys(),
            (std::vector<std::string>{"_acme-challenge.www.sub.example.test",
                                      "www.sub.example.test", "sub.example.test"}));
  EXPECT_EQ(volc_.Records().at(0).host, "_acme-challenge.www");
  ASSERT_TRUE(provider->CleanUp("www.sub.example.test", "token-1", kKeyAuth).has_value());
  EXPECT_TRUE(volc_.Records().empty());
}

TEST_F(VolcengineProvider, CustomRecordsAreWrittenAsGiven) {
  volc_.AddZone("example.test");
  auto provider = NewProvider();
  // A token of this form replaces the standard record: name gives the host below the domain in
  // place of _acme-challenge, and value is published as it stands instead of the value derived
  // from the key authorization. Clean-up gets the same token, so that it arrives at the same
  // record.
  const std::string token = "?name=_dnsauth&type=TXT&value=custom-value";
  ASSERT_TRUE(provider->Present("example.test", token, kKeyAuth).has_value());
  EXPECT_EQ(volc_.Records().at(0).host, "_dnsauth");
  EXPECT_EQ(Served("_dnsauth.example.test."), std::vector<std::string>{"custom-value"});
  ASSERT_TRUE(provider->CleanUp("example.test", token, kKeyAuth).has_value());
  EXPECT_TRUE(volc_.Records().empty());
}

TEST_F(VolcengineProvider, AnUnknownRecordIdIsRefusedWithoutAnyRequest) {
  // No zone is set up because none is needed: the ID is looked up in the provider's book before
  // anything is sent, so a token that was never presented fails locally.
  auto cleanup = NewProvider()->CleanUp("www.example.test", "never-presented", kKeyAuth);
  ASSERT_FALSE(cleanup.has_value());
  EXPECT_EQ(cleanup.error().Message(),
            "volcengine: unknown record ID for '_acme-challenge.www.example.test.' "
            "'never-presented'");
  EXPECT_TRUE(volc_.Calls().empty());
}

TEST_F(VolcengineProvider, ZoneFailuresCarryThePrefixAndTheServiceText) {
  volc_.AddZone("example.test");
  volc_.AddZone("example.test");  // two accounts' worth of the same name
  // The two longer names match nothing, then example.test matches twice. More than one match ends
  // the walk with an error instead of picking a zone or going on to the next suffix.
  auto ambiguous = NewProvider()->Present("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(ambiguous.has_value());
  EXPECT_EQ(ambiguous.error().Message(), "volcengine: get zone ID: too many zone for example.test");

  // Here no suffix matches at all, so the walk runs out of names. The message gives the full
  // record name with its trailing dot, unlike the ambiguous case, which names the suffix.
  auto nowhere = NewProvider()->Present("www.nowhere.test", "token-1", kKeyAuth);
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error().Message(),
            "volcengine: get zone ID: zone no found for fqdn: _acme-challenge.www.nowhere.test.");

  // A wrong secret fails on the first zone lookup, so the duplicate zones set up above are never
  // reached and the error is the signature refusal, not the ambiguity.
  auto refused = NewProvider("not-the-secret")->Present("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Message().starts_with(
      "volcengine: get zone ID: list zones: [status code 403] SignatureDoesNotMatch: The request "
      "signature we calculated does not match"))
      << refused.error().Message();
  // The service's error stays reachable as a typed object beneath the added prefixes, so callers
  // can test its code without parsing the message.
  EXPECT_EQ(refused.error().Find<cloud::volcengine::ServiceError>()->code, "SignatureDoesNotMatch");
  EXPECT_EQ(refused.error().Message().find("not-the-secret"), std::string::npos);
  EXPECT_TRUE(volc_.Records().empty());
}

TEST(VolcengineConfig, ChecksSettingsAndCredentials) {
  quillon::testing::ScopedEnv env{{"VOLC_TTL", "300"}, {"VOLC_REGION", "cn-shanghai"}};
  // Cleared so that the defaults checked below show up whatever the environment running the tests
  // holds.
  env.Unset("VOLC_HOST");
  env.Unset("VOLC_SCHEME");
  Config config = NewDefaultConfig();
  EXPECT_EQ(config.settings.ttl, 300);
  EXPECT_EQ(config.region, "cn-shanghai");
  EXPECT_EQ(config.host, "open.volcengineapi.com");
  EXPECT_EQ(config.scheme, "https");
  EXPECT_EQ(config.settings.http_timeout, std::chrono::seconds(15));
  // A null configuration is an accepted argument that yields an error value; it must be tested
  // before any field is read.
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "volcengine: the configuration of the DNS provider is nil");
  // From here on, the same config is changed step by step: a key without a secret counts as
  // missing credentials, a full pair gets as far as the scheme check, and https then passes.
  config.access_key = "ak";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(), "volcengine: missing credentials");
  config.secret_key = "sk";
  config.scheme = "ftp";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(),
            "volcengine: unsupported endpoint scheme \"ftp\"");
  config.scheme = "https";
  auto provider = NewDNSProviderConfig(&config);
  ASSERT_TRUE(provider.has_value());
  // The default wait is 240 seconds with a check every 10, which leaves room for about 24 checks
  // before giving up.
  EXPECT_EQ((*provider)->Timeout()->timeout, std::chrono::seconds(240));
  EXPECT_EQ((*provider)->Timeout()->interval, std::chrono::seconds(10));
}

}  // namespace
}  // namespace quillon::dnsprov::volcengine

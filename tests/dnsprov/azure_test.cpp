// The azure provider against the Azure stand-in, which issues and checks bearer tokens, keeps TXT
// record sets with Resource Manager's semantics, pages Resource Graph answers and publishes what
// it holds into knot.
#include "dnsprov/azure.h"

#include <gtest/gtest.h>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "core/secret_values.h"
#include "dnsprov/knot_zones.h"
#include "fakes/azure.h"

namespace quillon::dnsprov::azure {
namespace {

using namespace std::chrono_literals;
using Records = std::vector<std::vector<std::string>>;

// The same record in two forms: kName is relative to example.test, as the service stores it, and
// kFqdn is absolute with its final dot, as DNS is asked for it.
constexpr char kName[] = "_acme-challenge.www";
constexpr char kFqdn[] = "_acme-challenge.www.example.test.";
const fakes::AzureServer::Options kAccount;
const fakes::AzureServer::Zone kZone{"5f2c7d1e-3a4b-4c6d-8e9f-0a1b2c3d4e5f", "dns-rg",
                                     "example.test"};

std::vector<std::string> Sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

// The domain is fixed, so two values differ only through their key authorization, as with two
// challenges for one name.
std::string ValueOf(const std::string& key_auth) {
  return acme::GetChallengeInfo("www.example.test", key_auth).value;
}

class AzureProvider : public testing::KnotZones {
 protected:
  Config AccountConfig(std::string secret = kAccount.client_secret) const {
    Config config = NewDefaultConfig();
    config.tenant_id = kAccount.tenant_id;
    config.client_id = kAccount.client_id;
    config.client_secret = std::move(secret);
    return config;
  }
  // The configuration is taken by value, so a test can alter its own copy and pass it on. A failed
  // construction is recorded and gives a null pointer.
  std::shared_ptr<DNSProvider> NewProvider(Config config) {
    auto provider = NewDNSProviderConfig(&config);
    EXPECT_TRUE(provider.has_value()) << provider.error().Message();
    return provider.value_or(nullptr);
  }
  std::shared_ptr<DNSProvider> NewProvider() { return NewProvider(AccountConfig()); }
  // The TXT records the stand-in holds at `name` of `zone`; none when there is no set.
  Records Held(const std::string& name, const std::string& zone = kZone.name) const {
    for (const auto& set : azure_.RecordSets()) {
      // The zone is compared too, because a relative name such as _acme-challenge can occur in
      // more than one zone.
      if (set.name == name && set.zone.name == zone) return set.records;
    }
    return {};
  }
  void Unset(std::initializer_list<const char*> names) {
    for (const char* name : names) env_.Unset(name);
  }

  fakes::AzureServer azure_{{.knot = knot_.get()}};
  // Declared after azure_, whose URLs it needs.
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_AZURE_LOGIN", azure_.LoginUrl()},
                                   {"QUILLON_ENDPOINT_AZURE_ARM", azure_.ArmUrl()}};
  void SetUp() override {
    KnotZones::SetUp();
    // Variables set on the machine that runs the tests would otherwise supply credentials, a zone
    // or a TTL that a test expects to be absent.
    Unset({"AZURE_TENANT_ID", "AZURE_CLIENT_ID", "AZURE_CLIENT_SECRET", "AZURE_ZONE_NAME",
           "AZURE_TTL"});
    azure_.AddZone(kZone);
  }
  // knot lives for the whole suite: what a test left published goes.
  void TearDown() override {
    // Only the sets in azure_ are visited. A test that starts a second server publishing into knot
    // has to remove its own records.
    for (const auto& set : azure_.RecordSets()) {
      knot_->RemoveRecord(set.name + "." + set.zone.name + ".", "TXT");
    }
    KnotZones::TearDown();
  }
};

// Two challenges for the same name have to be valid at once, so the provider must add to the
// record set and take from it without replacing it. The set's own record and its tags have to come
// through four changes unharmed.
TEST_F(AzureProvider, TwoChallengesShareOneSetAndEachCleanUpTakesOnlyItsOwnValue) {
  // Someone's record at the name, two strings long, with the set's tags.
  azure_.AddTxtRecordSet(kZone, kName, {{"keep-me", "second-string"}});
  const std::string first = ValueOf("token-1.thumb");
  const std::string second = ValueOf("token-2.thumb");  // the wildcard's challenge, same name

  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", "token-1.thumb"));
  ASSERT_TRUE(provider->Present("www.example.test", "token-2", "token-2.thumb"));
  EXPECT_EQ(Held(kName), (Records{{"keep-me", "second-string"}, {first}, {second}}));
  // DNS joins the strings of one TXT record, so the pair held as "keep-me" and "second-string" is
  // served as one text.
  EXPECT_EQ(Served(kFqdn), Sorted({"keep-mesecond-string", first, second}));
  const auto puts = azure_.CallsOf("RecordSets.CreateOrUpdate");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].path, "/subscriptions/" + kZone.subscription_id +
                              "/resourceGroups/dns-rg/providers/Microsoft.Network/dnsZones/"
                              "example.test/TXT/_acme-challenge.www");
  EXPECT_EQ(puts[0].query, "api-version=2018-05-01");
  // A PUT replaces the whole set. The second one therefore has to repeat the existing record, the
  // first challenge and the tags besides the new value; whatever it left out would be lost.
  EXPECT_EQ(core::Json::parse(puts[1].body),
            (core::Json{{"properties",
                         {{"TTL", 60},
                          {"TXTRecords",
                           {{{"value", {"keep-me", "second-string"}}},
                            {{"value", {first}}},
                            {{"value", {second}}}}},
                          {"metadata", {{"owner", "made by hand"}}}}}}));

  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", "token-1.thumb"));
  // Only the first value is gone, while the wildcard's challenge may still be waiting for
  // validation.
  EXPECT_EQ(Held(kName), (Records{{"keep-me", "second-string"}, {second}}));
  EXPECT_EQ(Served(kFqdn), Sorted({"keep-mesecond-string", second}));
  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-2", "token-2.thumb"));
  EXPECT_EQ(Held(kName), (Records{{"keep-me", "second-string"}}));
  // A record remained after each removal, so the set was written back and not deleted.
  EXPECT_TRUE(azure_.CallsOf("RecordSets.Delete").empty());
  // The tags went back with the set.
  EXPECT_EQ(azure_.RecordSets()[0].metadata, (core::Json{{"owner", "made by hand"}}));
}

TEST_F(AzureProvider, TheLastCleanUpDeletesTheSetAndARepeatChangesNothing) {
  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", "token-1.thumb"));
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", "token-1.thumb"));  // no double
  // The second Present finds its value already in the set, so one record is held and not two.
  EXPECT_EQ(Held(kName), (Records{{ValueOf("token-1.thumb")}}));

  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", "token-1.thumb"));
  // Taking out the last value would leave an empty set, so the set itself is deleted.
  EXPECT_EQ(azure_.CallsOf("RecordSets.Delete").size(), 1u);
  EXPECT_TRUE(azure_.RecordSets().empty());
  EXPECT_TRUE(Served(kFqdn).empty());
  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", "token-1.thumb"));
  // The repeated CleanUp ends with the read: it finds no set, takes the 404 as nothing left to do
  // and succeeds.
  EXPECT_EQ(azure_.Calls().back().operation, "RecordSets.Get");
  EXPECT_EQ(azure_.Calls().back().status, 404);
  // One token served the whole provider's life.
  EXPECT_EQ(azure_.TokensIssued(), 1);
}

// Zones are listed two at a time here, and the one needed comes last. Stopping after the first
// answer would make Present fail for a zone the account does hold.
TEST_F(AzureProvider, DiscoveryFollowsEveryPage) {
  fakes::AzureServer paged({.max_page_size = 2, .knot = knot_.get()});
  for (const char* other : {"a.test", "b.test", "c.test", "d.test"}) {
    paged.AddZone({"sub-2", "other-rg", other});
  }
  paged.AddZone(kZone);  // on the third page
  // Both endpoints move to the second server before the provider is built, because the listing
  // happens during construction.
  env_.Set("QUILLON_ENDPOINT_AZURE_LOGIN", paged.LoginUrl());
  env_.Set("QUILLON_ENDPOINT_AZURE_ARM", paged.ArmUrl());

  auto provider = NewProvider();
  ASSERT_NE(provider, nullptr);
  const auto pages = paged.CallsOf("Resources");
  // Five zones at two per page make answers of 2, 2 and 1, hence three requests. They are counted
  // before Present is called.
  ASSERT_EQ(pages.size(), 3u);
  const auto first = core::Json::parse(pages[0].body);
  EXPECT_EQ(first["query"],
            "\nresources\n| where type =~ \"microsoft.network/dnszones\"\n| project "
            "subscriptionId, resourceGroup, name");
  // The options are compared whole, so the first request must not carry a skip token. The next two
  // must, since the token is what leads to the following page.
  EXPECT_EQ(first["options"], (core::Json{{"$top", 1000}, {"resultFormat", "objectArray"}}));
  EXPECT_FALSE(
      core::Json::parse(pages[1].body)["options"]["$skipToken"].get<std::string>().empty());
  EXPECT_FALSE(
      core::Json::parse(pages[2].body)["options"]["$skipToken"].get<std::string>().empty());

  ASSERT_TRUE(provider->Present("www.example.test", "token-1", "token-1.thumb"));
  ASSERT_EQ(paged.RecordSets().size(), 1u);
  // The four other zones are in "other-rg", so this group shows that the zone from the third page
  // was used.
  EXPECT_EQ(paged.RecordSets()[0].zone.resource_group, "dns-rg");
  // TearDown looks only into azure_, so this removal also keeps knot clean for the next test.
  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", "token-1.thumb"));
}

TEST_F(AzureProvider, ConstructionFailures) {
  // SetUp has already added example.test. This zone differs in subscription, group and letter
  // case, yet counts as the same name, because DNS names ignore case.
  azure_.AddZone({"6a7b8c9d-0e1f-4a2b-8c3d-4e5f6a7b8c9d", "dns-rg-2", "EXAMPLE.test"});
  fakes::AzureServer unique;
  // Holds one zone only, so the credential cases cannot fail on the duplicate instead.
  unique.AddZone(kZone);
  const struct {
    const char* what;
    Config config;
    const fakes::AzureServer* server;
    std::string message;  // its start
  } cases[] = {
      {"a zone found twice", AccountConfig(), &azure_,
       "azuredns: discover DNS zones: found duplicate dns zone \"EXAMPLE.test\""},
      {"a wrong client secret", AccountConfig("not-the-secret"), &unique,
       "azuredns: discover DNS zones: Resources: client credentials: [status code 401] "
       "invalid_client: AADSTS7000215: Invalid client secret provided."},
      {"no credentials at all", NewDefaultConfig(), &unique,
       "azuredns: Unable to retrieve valid credentials: no client secret: set tenant_id, "
       "client_id and client_secret in the provider configuration, or AZURE_TENANT_ID, "
       "AZURE_CLIENT_ID and AZURE_CLIENT_SECRET"},
  };
  for (const auto& c : cases) {
    // The endpoints are set anew for each row, since the first row uses another server than the
    // other two.
    env_.Set("QUILLON_ENDPOINT_AZURE_LOGIN", c.server->LoginUrl());
    env_.Set("QUILLON_ENDPOINT_AZURE_ARM", c.server->ArmUrl());
    auto provider = NewDNSProviderConfig(&c.config);
    ASSERT_FALSE(provider.has_value()) << c.what;
    // The provider registers its credentials for masking by value: the service's words that
    // happen to equal them are masked too, so both sides are compared masked.
    EXPECT_TRUE(core::MaskSecretValues(provider.error().Message())
                    .starts_with(core::MaskSecretValues(c.message)))
        << c.what << ": " << provider.error().Message();
    // The text that was sent as the client secret must not come back in the message, whatever the
    // service answers.
    EXPECT_EQ(provider.error().Message().find("not-the-secret"), std::string::npos);
  }
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "azuredns: the configuration of the DNS provider is nil");
}

TEST_F(AzureProvider, CredentialsComeFromTheEnvironmentWhenTheConfigurationLacksThem) {
  env_.Set("AZURE_TENANT_ID", kAccount.tenant_id);
  env_.Set("AZURE_CLIENT_ID", kAccount.client_id);
  // The wrong value is deliberate. Had the environment been used, the token request would be
  // refused and the provider would be null.
  env_.Set("AZURE_CLIENT_SECRET", "not-the-secret");
  // The configuration's three fields win over the environment.
  EXPECT_NE(NewProvider(AccountConfig()), nullptr);
  // Corrected before the next provider is built, which has to fall back to these variables.
  env_.Set("AZURE_CLIENT_SECRET", kAccount.client_secret);
  Config partial = NewDefaultConfig();
  partial.tenant_id = kAccount.tenant_id;  // only part of a credential: the environment's is used
  auto provider = NewProvider(partial);
  ASSERT_NE(provider, nullptr);
  EXPECT_TRUE(provider->Present("www.example.test", "token-1", "token-1.thumb"));
}

TEST_F(AzureProvider, FindsTheZoneByDnsOrTakesTheConfiguredOne) {
  // knot serves xn--fiqs8s.test, but no Azure subscription holds it.
  auto provider = NewProvider();
  // DNS places the name in xn--fiqs8s.test, and the search among the discovered zones then finds
  // nothing. The message names the zone DNS gave.
  auto outside = provider->Present("www.xn--fiqs8s.test", "t", "t.thumb");
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().Message(),
            "azuredns: could not find zone (from discovery): xn--fiqs8s.test");

  // AZURE_ZONE_NAME names a zone DNS knows nothing of (knot serves example.test).
  const fakes::AzureServer::Zone delegated{kZone.subscription_id, "dns-rg", "www.example.test"};
  // The earlier provider listed the zones before this one existed, so a new one is built below,
  // after the variables are set.
  azure_.AddZone(delegated);
  env_.Set("AZURE_ZONE_NAME", "www.example.test");
  env_.Set("AZURE_TTL", "300");
  provider = NewProvider();
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", "token-1.thumb"));
  EXPECT_EQ(Held("_acme-challenge", "www.example.test"), (Records{{ValueOf("token-1.thumb")}}));
  EXPECT_EQ(azure_.RecordSets()[0].ttl, 300);
  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", "token-1.thumb"));
  EXPECT_TRUE(azure_.RecordSets().empty());
}

TEST_F(AzureProvider, TheDebugDumpShowsNoSecretAndNoToken) {
  // Set before the provider is built, so that its transport is made with the dump turned on.
  env_.Set("VELA_DEBUG_DNS_API_HTTP_CLIENT", "true");
  ::testing::internal::CaptureStdout();
  auto provider = NewProvider();
  // An ASSERT at this point would leave the test with the capture still running, so the outcome is
  // kept in a variable until the output has been collected.
  const bool presented =
      provider != nullptr && provider->Present("www.example.test", "t", "t.thumb").has_value();
  const std::string dump = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(presented);

  // Three places have to be masked: the form field that asks for a token, the JSON answer that
  // brings it and the header that uses it.
  EXPECT_NE(dump.find("client_secret=***"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"access_token\":\"***\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\nAuthorization: ***\n"), std::string::npos) << dump;
  EXPECT_EQ(dump.find(kAccount.client_secret), std::string::npos);
  // The masks above show that a field was replaced; this makes sure the issued tokens do not
  // appear anywhere else in the dump.
  for (const std::string& token : azure_.Tokens()) {
    EXPECT_EQ(dump.find(token), std::string::npos);
  }
  // Shows that the record update was dumped as well, so the searches above covered more than the
  // login.
  EXPECT_NE(dump.find("PUT /subscriptions/"), std::string::npos);
}

}  // namespace
}  // namespace quillon::dnsprov::azure

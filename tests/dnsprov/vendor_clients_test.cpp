// What the Bunny, NameSilo, name.com and NS1 providers share: a credential the service refuses
// comes back as the service's own error behind the provider's prefix, and the debug dump shows
// the traffic but no credential, wherever the service carries it.
#include <gtest/gtest.h>

#include <functional>

#include "acme/scoped_env.h"
#include "dnsprov/bunny.h"
#include "dnsprov/knot_zones.h"
#include "dnsprov/namedotcom.h"
#include "dnsprov/namesilo.h"
#include "dnsprov/ns1.h"
#include "fakes/bunny.h"
#include "fakes/namedotcom.h"
#include "fakes/namesilo.h"
#include "fakes/ns1.h"

namespace quillon::dnsprov {
namespace {

// Takes the configuration by value and hands over the address of that copy, which is gone when
// Build returns. A failure is reported here and becomes a null pointer, which the tests check
// before use.
template <typename Config, typename Make>
std::shared_ptr<acme::DnsProvider> Build(Config config, Make make) {
  auto provider = make(&config);
  EXPECT_TRUE(provider.has_value()) << provider.error().Message();
  return provider.value_or(nullptr);
}

// Each provider built with `secret` as its key (name.com: as its token).
struct Maker {
  // Also the key into the tables of expected texts in both tests; at() throws for a maker without
  // an entry there.
  const char* name;
  // The providers' configurations are unrelated types. std::function hides them behind one
  // signature, so one loop can run them all.
  std::function<std::shared_ptr<acme::DnsProvider>(const std::string& secret)> make;
};

// The inner lambdas take auto*, because each provider's namespace has a configuration type of its
// own. To cover a further provider, add it here, to the fixture and to both tables of expected
// texts.
const Maker kMakers[] = {
    {"bunny",
     [](const std::string& secret) {
       auto config = bunny::NewDefaultConfig();
       config.api_key = secret;
       return Build(config, [](auto* c) { return bunny::NewDNSProviderConfig(c); });
     }},
    {"namesilo",
     [](const std::string& secret) {
       auto config = namesilo::NewDefaultConfig();
       config.api_key = secret;
       return Build(config, [](auto* c) { return namesilo::NewDNSProviderConfig(c); });
     }},
    {"namedotcom",
     [](const std::string& secret) {
       auto config = namedotcom::NewDefaultConfig();
       config.username = "quillon-user";
       config.api_token = secret;
       return Build(config, [](auto* c) { return namedotcom::NewDNSProviderConfig(c); });
     }},
    {"ns1",
     [](const std::string& secret) {
       auto config = ns1::NewDefaultConfig();
       config.api_key = secret;
       return Build(config, [](auto* c) { return ns1::NewDNSProviderConfig(c); });
     }},
};

class VendorClients : public testing::KnotZones {
 protected:
  void SetUp() override {
    KnotZones::SetUp();
    bunny_.AddZone("example.test");
    namesilo_.AddDomain("example.test");
    namecom_.AddDomain("example.test");
    ns1_.AddZone("example.test");
  }

  fakes::BunnyServer bunny_{{.knot = knot_.get()}};
  fakes::NameSiloServer namesilo_{{.knot = knot_.get()}};
  fakes::NameDotComServer namecom_{{.knot = knot_.get()}};
  fakes::Ns1Server ns1_{{.knot = knot_.get()}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_BUNNY", bunny_.Url()},
                                   {"QUILLON_ENDPOINT_NAMESILO", namesilo_.Url()},
                                   {"QUILLON_ENDPOINT_NAMEDOTCOM", namecom_.Url()},
                                   {"QUILLON_ENDPOINT_NS1", ns1_.Url()}};
};

TEST_F(VendorClients, ARefusedKeyIsTheServicesErrorBehindThePrefix) {
  // The texts differ in where the refusal happens. ns1 already fails when it looks up the zone,
  // and namesilo reports a code from its own reply where the others show HTTP status 401.
  const std::map<std::string, std::string> refusals = {
      {"bunny", "bunny: [status code: 401] Authorization has been denied for this request."},
      {"namesilo", "namesilo: failed to add record Invalid API Key (code 110)"},
      {"namedotcom", "namedotcom: API call failed: [status code: 401] Unauthenticated"},
      {"ns1",
       "ns1: failed to get zone [authZone: \"example.test\", fqdn: "
       "\"_acme-challenge.www.example.test.\"]: [status code: 401] Unauthorized"},
  };
  for (const Maker& maker : kMakers) {
    auto provider = maker.make("stolen-key");
    ASSERT_NE(provider, nullptr) << maker.name;
    auto presented = provider->Present("www.example.test", "a", "a.thumb");
    ASSERT_FALSE(presented.has_value()) << maker.name;
    EXPECT_EQ(presented.error().Message(), refusals.at(maker.name));
  }
  // A refused key must not leave a record behind in any of the four services.
  EXPECT_TRUE(bunny_.Records().empty());
  EXPECT_TRUE(namesilo_.Records().empty());
  EXPECT_TRUE(namecom_.Records().empty());
  EXPECT_TRUE(ns1_.Records().empty());
}

TEST_F(VendorClients, TheDebugDumpShowsTheTrafficButNoCredential) {
  quillon::testing::ScopedEnv debug{{"VELA_DEBUG_DNS_API_HTTP_CLIENT", "true"}};
  const std::map<std::string, std::pair<std::string, std::string>> cases = {
      {"bunny", {"bunny-access-key", "AccessKey: ***"}},
      {"namesilo", {"namesilo-api-key", "GET /api/dnsAddRecord?version=1&type=xml&key=***&"}},
      {"namedotcom", {"namecom-api-token", "Authorization: ***"}},
      {"ns1", {"ns1-api-key", "X-NSONE-Key: ***"}},
  };
  for (const Maker& maker : kMakers) {
    const auto& [secret, masked] = cases.at(maker.name);
    auto provider = maker.make(secret);
    ASSERT_NE(provider, nullptr) << maker.name;
    ::testing::internal::CaptureStdout();
    // The results are kept and checked after the capture has ended. An ASSERT in between would
    // leave the test with standard output still captured.
    const auto presented = provider->Present("dump.example.test", "a", "a.thumb");
    const auto cleaned = provider->CleanUp("dump.example.test", "a", "a.thumb");
    const std::string dump = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(presented.has_value()) << maker.name << ": " << presented.error().Message();
    ASSERT_TRUE(cleaned.has_value()) << maker.name << ": " << cleaned.error().Message();
    EXPECT_NE(dump.find("[HTTP Request]\n"), std::string::npos) << maker.name;
    // Ends after the first digit of the status, so that 200, 201 and 204 all match.
    EXPECT_NE(dump.find("[HTTP Response]\nHTTP/1.1 2"), std::string::npos) << maker.name;
    EXPECT_NE(dump.find(masked), std::string::npos) << maker.name << dump;
    // This check alone would also pass with an empty dump; the three before it prove that traffic
    // was written and masked.
    EXPECT_EQ(dump.find(secret), std::string::npos) << maker.name << " shows " << secret;
  }
  // All four providers wrote to this same name, so an empty answer means that no clean-up left its
  // value behind.
  EXPECT_TRUE(Served("_acme-challenge.dump.example.test.").empty());
}

}  // namespace
}  // namespace quillon::dnsprov

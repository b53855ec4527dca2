// The debug dump of the REST providers' clients, switched on by VELA_DEBUG_DNS_API_HTTP_CLIENT:
// every request and response shows, and no credential does, wherever the service carries it.
#include <gtest/gtest.h>

#include <functional>

#include "acme/scoped_env.h"
#include "dnsprov/constellix.h"
#include "dnsprov/gcore.h"
#include "dnsprov/godaddy.h"
#include "dnsprov/knot_zones.h"
#include "dnsprov/rainyun.h"
#include "dnsprov/spaceship.h"
#include "fakes/constellix.h"
#include "fakes/gcore.h"
#include "fakes/godaddy.h"
#include "fakes/rainyun.h"
#include "fakes/spaceship.h"

namespace quillon::dnsprov {
namespace {

// Runs all five services side by side, so one test can put the same challenge through each of them
// with the dump switched on.
class RestDebugDump : public testing::KnotZones {
 protected:
  void SetUp() override {
    KnotZones::SetUp();
    // Each service needs the zone before its provider can present anything in it.
    godaddy_.AddDomain("example.test");
    constellix_.AddDomain("example.test");
    gcore_.AddZone("example.test");
    rainyun_.AddDomain("example.test");
    spaceship_.AddDomain("example.test");
  }

  fakes::GoDaddyServer godaddy_{{.knot = knot_.get()}};
  fakes::ConstellixServer constellix_{{.knot = knot_.get()}};
  fakes::GcoreServer gcore_{{.knot = knot_.get()}};
  fakes::RainyunServer rainyun_{{.knot = knot_.get()}};
  fakes::SpaceshipServer spaceship_{{.knot = knot_.get()}};
  // Comes after the servers because it needs their addresses. The dump variable is set here too,
  // so it is in force before a provider is built.
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_GODADDY", godaddy_.Url()},
                                   {"QUILLON_ENDPOINT_CONSTELLIX", constellix_.Url()},
                                   {"QUILLON_ENDPOINT_GCORE", gcore_.Url()},
                                   {"QUILLON_ENDPOINT_RAINYUN", rainyun_.Url()},
                                   {"QUILLON_ENDPOINT_SPACESHIP", spaceship_.Url()},
                                   {"VELA_DEBUG_DNS_API_HTTP_CLIENT", "true"}};
};

// The providers have separate Config types and factories, so both are template parameters. The
// config is a local copy that ends with this call, so a provider must not hold on to the pointer
// that make receives.
template <typename Config, typename Make>
std::shared_ptr<acme::DnsProvider> Build(Config config, Make make) {
  auto provider = make(&config);
  EXPECT_TRUE(provider.has_value()) << provider.error().Message();
  return provider.value_or(nullptr);
}

TEST_F(RestDebugDump, ShowsTheTrafficButNoCredential) {
  // Each row gives a way to build the provider, the texts that must not appear in its dump, and
  // one header line that must appear masked. Storing make as a function lets lambdas of different
  // types share the table and puts off building until the loop runs.
  const struct {
    const char* name;
    std::function<std::shared_ptr<acme::DnsProvider>()> make;
    std::vector<std::string> secrets;
    std::string masked_line;
  } cases[] = {
      {"godaddy",
       [] {
         auto config = godaddy::NewDefaultConfig();
         config.api_key = "gd-api-key";
         config.api_secret = "gd-api-secret";
         return Build(config, [](auto* c) { return godaddy::NewDNSProviderConfig(c); });
       },
       {"gd-api-key", "gd-api-secret"},
       "Authorization: ***"},
      {"constellix",
       [] {
         // Both keys are searched for, but only one masked header is expected in the dump.
         auto config = constellix::NewDefaultConfig();
         config.api_key = "cnsx-api-key";
         config.secret_key = "cnsx-secret-key";
         return Build(config, [](auto* c) { return constellix::NewDNSProviderConfig(c); });
       },
       {"cnsx-api-key", "cnsx-secret-key"},
       "x-cns-security-token: ***"},
      {"gcore",
       [] {
         auto config = gcore::NewDefaultConfig();
         config.api_token = "gc-api-token";
         return Build(config, [](auto* c) { return gcore::NewDNSProviderConfig(c); });
       },
       {"gc-api-token"},
       "Authorization: ***"},
      {"rainyun",
       [] {
         auto config = rainyun::NewDefaultConfig();
         config.api_key = "ry-api-key";
         return Build(config, [](auto* c) { return rainyun::NewDNSProviderConfig(c); });
       },
       {"ry-api-key"},
       "x-api-key: ***"},
      {"spaceship",
       [] {
         // Only the masked secret's header is asserted; that the key stays hidden is shown by the
         // search over the whole dump.
         auto config = spaceship::NewDefaultConfig();
         config.api_key = "ss-api-key";
         config.api_secret = "ss-api-secret";
         return Build(config, [](auto* c) { return spaceship::NewDNSProviderConfig(c); });
       },
       {"ss-api-key", "ss-api-secret"},
       "X-Api-Secret: ***"},
  };
  for (const auto& c : cases) {
    auto provider = c.make();
    // Stops here on a failed build, since the pointer is used right after.
    ASSERT_NE(provider, nullptr) << c.name;
    ::testing::internal::CaptureStdout();
    // The results are kept and checked only after the capture has ended. An assertion that
    // returned in between would leave standard output captured, and its own message could be
    // caught in it.
    const auto presented = provider->Present("dump.example.test", "a", "a.thumb");
    const auto cleaned = provider->CleanUp("dump.example.test", "a", "a.thumb");
    const std::string dump = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(presented.has_value()) << c.name << ": " << presented.error().Message();
    ASSERT_TRUE(cleaned.has_value()) << c.name << ": " << cleaned.error().Message();

    EXPECT_NE(dump.find("[HTTP Request]\n"), std::string::npos) << c.name;
    // The trailing 2 accepts any success status, such as 200 or 204, as the services need not
    // agree on one.
    EXPECT_NE(dump.find("[HTTP Response]\nHTTP/1.1 2"), std::string::npos) << c.name;
    // The line breaks on both sides make the match a whole line, so a header with part of its
    // value still showing before the asterisks would fail.
    EXPECT_NE(dump.find("\n" + c.masked_line + "\n"), std::string::npos) << c.name << dump;
    // The search covers the whole dump: addresses, headers and bodies. It would also pass on an
    // empty dump, so the checks above for requests and responses are needed to give it meaning.
    for (const std::string& secret : c.secrets) {
      EXPECT_EQ(dump.find(secret), std::string::npos) << c.name << " shows " << secret;
    }
  }
  // All five providers used the same name, so one lookup shows that each clean-up took its record
  // away.
  EXPECT_TRUE(Served("_acme-challenge.dump.example.test.").empty());
}

}  // namespace
}  // namespace quillon::dnsprov

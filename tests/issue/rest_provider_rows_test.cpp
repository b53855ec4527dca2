// The factory rows of the REST providers: which settings fill which fields, and GoDaddy's use of
// the issuance HTTP client.
#include <gtest/gtest.h>

#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "fakes/godaddy.h"
#include "issue/provider_factory.h"

namespace quillon::issue {
namespace {

using namespace std::chrono_literals;

TEST(RestProviderRows, ReadTheirSettingsAndTakeTheIssuanceWait) {
  const struct {
    std::string key;
    ProviderSettings settings;
    std::string missing;  // the error with the last setting left out
  } cases[] = {
      {"godaddy", {{"api_key", "k"}, {"api_secret", "s"}}, "godaddy: credentials missing"},
      {"constellix",
       {{"api_key", "k"}, {"secret_key", "s"}},
       "constellix: incomplete credentials, missing secret key and/or API key"},
      {"gcore", {{"api_token", "t"}}, "gcore: incomplete credentials provided"},
      {"rainyun", {{"api_key", "k"}}, "rainyun: credentials missing"},
      {"spaceship", {{"api_key", "k"}, {"api_secret", "s"}}, "spaceship: credentials missing"},
  };
  for (const auto& c : cases) {
    auto built = GetDNSProvider(c.key, c.settings, nullptr, 75s);
    ASSERT_TRUE(built.has_value()) << c.key << ": " << built.error().Message();
    EXPECT_EQ((*built)->Timeout()->timeout, 75s) << c.key;
    ProviderSettings partial = c.settings;
    partial.erase(std::prev(partial.end()));
    EXPECT_EQ(GetDNSProvider(c.key, partial, nullptr, 75s).error().Message(), c.missing);
  }
}

class GoDaddyRow : public dnsprov::testing::KnotZones {};

TEST_F(GoDaddyRow, SendsThroughTheIssuanceHttpClient) {
  fakes::GoDaddyServer godaddy({.knot = knot_.get()});
  godaddy.AddDomain("example.test");
  testing::ScopedEnv env{{"QUILLON_ENDPOINT_GODADDY", godaddy.Url()}};
  auto issuance = std::make_shared<const net::HttpClient>(
      net::HttpClientOptions{.proxy = "", .user_agent = "issuance-client"});
  auto provider = GetDNSProvider(
      "godaddy", {{"api_key", "gd-api-key"}, {"api_secret", "gd-api-secret"}}, issuance, 75s);
  ASSERT_TRUE(provider.has_value()) << provider.error().Message();
  ASSERT_TRUE((*provider)->Present("www.example.test", "a", "a.thumb").has_value());
  ASSERT_TRUE((*provider)->CleanUp("www.example.test", "a", "a.thumb").has_value());
  for (const auto& call : godaddy.Calls()) EXPECT_EQ(call.Header("User-Agent"), "issuance-client");
}

}  // namespace
}  // namespace quillon::issue

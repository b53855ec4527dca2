// The gcore provider against the G-Core stand-in, which checks the APIKey header, knows only the
// zones it was given, and publishes its TXT record sets into knot.
#include "dnsprov/gcore.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "fakes/gcore.h"

namespace quillon::dnsprov::gcore {
namespace {

class GcoreProvider : public testing::KnotZones {
 protected:
  void SetUp() override {
    // The override replaces the base version, so the base set-up has to be called by hand.
    KnotZones::SetUp();
    gcore_.AddZone("example.test");
  }
  std::shared_ptr<DNSProvider> NewProvider(const std::string& token = "gc-api-token") {
    Config config = NewDefaultConfig();
    config.api_token = token;
    auto provider = NewDNSProviderConfig(&config);
    EXPECT_TRUE(provider.has_value()) << provider.error().Message();
    return provider.value_or(nullptr);
  }
  // Lists the paths of the GET calls in the order they arrived, counted from the start of the test
  // and not from the last provider call.
  std::vector<std::string> GetTargets() const {
    std::vector<std::string> targets;
    for (const auto& call : gcore_.CallsOf("GET")) targets.push_back(call.target);
    return targets;
  }

  // Takes the knot server from the base class, whose members are built before those of this class.
  fakes::GcoreServer gcore_{{.knot = knot_.get()}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_GCORE", gcore_.Url()}};
};

TEST_F(GcoreProvider, WalksUpToTheZoneThenCreatesExtendsAndShrinksTheSet) {
  const std::string name = "_acme-challenge.a.example.test.";
  const std::string first = acme::GetChallengeInfo("a.example.test", "a.thumb").value;
  const std::string second = acme::GetChallengeInfo("a.example.test", "b.thumb").value;
  const std::string set_path = "/dns/v2/zones/example.test/_acme-challenge.a.example.test/TXT";
  auto provider = NewProvider();

  ASSERT_TRUE(provider->Present("a.example.test", "a", "a.thumb").has_value());
  // The zone search starts at the full challenge name and drops the leftmost label after a miss:
  // _acme-challenge.a.example.test, a.example.test, then example.test, which is known. The fourth
  // GET asks whether the record set exists already; it doesn't, so a POST follows.
  EXPECT_EQ(GetTargets(), (std::vector<std::string>{
                              "/dns/v2/zones/_acme-challenge.a.example.test",
                              "/dns/v2/zones/a.example.test",
                              "/dns/v2/zones/example.test",
                              set_path,
                          }));
  auto posts = gcore_.CallsOf("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, set_path);
  EXPECT_EQ(posts[0].body, R"({"resource_records":[{"content":[")" + first + R"("]}],"ttl":120})");
  EXPECT_EQ(posts[0].Header("Authorization"), "APIKey gc-api-token");
  EXPECT_EQ(Served(name), std::vector<std::string>{first});

  // A second value: the new record first, then the one already there.
  ASSERT_TRUE(provider->Present("a.example.test", "b", "b.thumb").has_value());
  const auto puts = gcore_.CallsOf("PUT");
  ASSERT_EQ(puts.size(), 1u);
  // An update sends the full list of records, so the first value has to be repeated here or it
  // would be lost from the set.
  EXPECT_EQ(puts[0].body, R"({"resource_records":[{"content":[")" + second +
                              R"("]},{"content":[")" + first + R"("]}],"ttl":120})");
  auto both = std::vector<std::string>{first, second};
  // The values are computed from the key authorizations, so the code doesn't show which sorts
  // first. Sorting the expected list makes it comparable with what Served returns.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(Served(name), both);

  // Clean-up takes out only its own value; the set goes with the last one, and a set already
  // gone (404) is no error.
  ASSERT_TRUE(provider->CleanUp("a.example.test", "a", "a.thumb").has_value());
  // The recorded calls add up over the test: index 0 is the PUT of the second Present, index 1 the
  // one of this clean-up.
  ASSERT_EQ(gcore_.CallsOf("PUT").size(), 2u);
  EXPECT_EQ(gcore_.CallsOf("PUT")[1].body,
            R"({"resource_records":[{"content":[")" + second + R"("]}],"ttl":120})");
  EXPECT_EQ(Served(name), std::vector<std::string>{second});
  EXPECT_TRUE(gcore_.CallsOf("DELETE").empty());
  ASSERT_TRUE(provider->CleanUp("a.example.test", "b", "b.thumb").has_value());
  EXPECT_TRUE(gcore_.RRSets().empty());
  EXPECT_TRUE(Served(name).empty());
  ASSERT_TRUE(provider->CleanUp("a.example.test", "b", "b.thumb").has_value());
  // Still one after two clean-ups of the same value: the repeated one found the set missing and
  // sent no further DELETE.
  EXPECT_EQ(gcore_.CallsOf("DELETE").size(), 1u);
}

TEST_F(GcoreProvider, ZoneAndDeletionFailures) {
  auto unknown = NewProvider()->Present("www.other.test", "a", "a.thumb");
  EXPECT_EQ(unknown.error().Message(),
            "gcore: zone \"_acme-challenge.www.other.test.\" not found: 404: zone is not found");
  // Has to be checked before the next provider call, since back() is the newest GET of the whole
  // test.
  EXPECT_EQ(GetTargets().back(), "/dns/v2/zones/other.test");  // never the top-level label alone

  auto refused = NewProvider("not-the-token")->Present("www.example.test", "a", "a.thumb");
  // A refused token fails during the zone search too, so the text has the same "not found" shape
  // as above. The status and message at the end tell the two apart.
  EXPECT_EQ(refused.error().Message(),
            "gcore: zone \"_acme-challenge.www.example.test.\" not found: 401: invalid API key");

  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("www.example.test", "a", "a.thumb").has_value());
  // Set after Present, so a set with a single value exists. Removing that value calls for a
  // DELETE, which then fails with 500.
  gcore_.FailDeletions();
  auto failed = provider->CleanUp("www.example.test", "a", "a.thumb");
  EXPECT_EQ(failed.error().Message(),
            "gcore: remove txt record: delete record request: 500: upstream error");
}

TEST(GcoreConfig, CredentialsAndDefaults) {
  Config config = NewDefaultConfig();
  EXPECT_EQ(config.settings.ttl, 120);
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(),
            "gcore: incomplete credentials provided");
  // A null configuration comes back as an error and is not dereferenced.
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "gcore: the configuration of the DNS provider is nil");
  quillon::testing::ScopedEnv env;
  // The variable overrides the base URL, so it has to be out of the way for the built-in default
  // to show.
  env.Unset("QUILLON_ENDPOINT_GCORE");
  EXPECT_EQ(ApiBaseUrl(), "https://api.gcore.com/dns");
}

}  // namespace
}  // namespace quillon::dnsprov::gcore

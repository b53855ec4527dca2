// The bunny provider against the Bunny stand-in, which checks the AccessKey header, lists the
// account's zones page by page and publishes its TXT records into knot.
#include "dnsprov/bunny.h"

#include <gtest/gtest.h>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "dnsprov/public_suffix.h"
#include "fakes/bunny.h"

namespace quillon::dnsprov::bunny {
namespace {

std::shared_ptr<DNSProvider> NewProvider(const std::string& key = "bunny-access-key") {
  Config config = NewDefaultConfig();
  config.api_key = key;
  auto provider = NewDNSProviderConfig(&config);
  EXPECT_TRUE(provider.has_value()) << provider.error().Message();
  return provider.value_or(nullptr);
}

class BunnyProvider : public testing::KnotZones {
 protected:
  // One zone per page, so that the zone list takes several requests.
  fakes::BunnyServer bunny_{{.knot = knot_.get(), .page_size = 1}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_BUNNY", bunny_.Url()}};
};

// Of example.test and sub.example.test, the record under sub.example.test goes into the longer
// zone, even though the shorter one is listed first; clean-up takes out only the record it added.
TEST_F(BunnyProvider, WritesIntoTheLongestZoneAndDeletesOnlyItsOwnRecord) {
  bunny_.AddZone("example.test");
  bunny_.AddZone("other.test");
  const int64_t sub = bunny_.AddZone("sub.example.test");
  bunny_.AddRecord(
      {.zone = "sub.example.test", .name = "_acme-challenge.www", .value = "users-own"});
  const std::string name = "_acme-challenge.www.sub.example.test.";
  const std::string value = acme::GetChallengeInfo("www.sub.example.test", "a.thumb").value;

  ASSERT_TRUE(NewProvider()->Present("www.sub.example.test", "a", "a.thumb").has_value());
  const auto lists = bunny_.CallsOf("GET");
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[0].target, "/dnszone?page=1&perPage=1000");
  EXPECT_EQ(lists[2].target, "/dnszone?page=3&perPage=1000");
  const auto puts = bunny_.CallsOf("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].target, "/dnszone/" + std::to_string(sub) + "/records");
  EXPECT_EQ(puts[0].body,
            R"({"Name":"_acme-challenge.www","Ttl":60,"Type":3,"Value":")" + value + R"("})");
  EXPECT_EQ(puts[0].status, 201);
  EXPECT_TRUE(puts[0].Header("User-Agent").starts_with("tarnwick-vela/4.31.0 (release; "));
  auto both = std::vector<std::string>{value, "users-own"};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(Served(name), both);

  ASSERT_TRUE(NewProvider()->CleanUp("www.sub.example.test", "a", "a.thumb").has_value());
  ASSERT_EQ(bunny_.CallsOf("DELETE").size(), 1u);
  EXPECT_EQ(Served(name), std::vector<std::string>{"users-own"});

  // Nothing of ours is left to delete.
  EXPECT_EQ(NewProvider()->CleanUp("www.sub.example.test", "a", "a.thumb").error().Message(),
            "bunny: could not find TXT record zone=" + std::to_string(sub) +
                ", subdomain=_acme-challenge.www");
}

TEST_F(BunnyProvider, AZoneNamedLikeTheRecordLeavesNoRecordName) {
  bunny_.AddZone("_acme-challenge.apex.example.test");
  EXPECT_EQ(NewProvider()->Present("apex.example.test", "a", "a.thumb").error().Message(),
            "bunny: no subdomain because the domain and the zone are identical: "
            "_acme-challenge.apex.example.test.");
  EXPECT_TRUE(bunny_.CallsOf("PUT").empty());
}

// The zone search climbs to the registrable domain and never to the public suffix above it, even
// when the account holds a zone of that name.
TEST_F(BunnyProvider, NeverClimbsToAPublicSuffix) {
  fakes::BunnyServer bunny({});  // names outside knot's zones: nothing to publish
  quillon::testing::ScopedEnv env{{"QUILLON_ENDPOINT_BUNNY", bunny.Url()}};
  const int64_t co_uk = bunny.AddZone("co.uk");
  EXPECT_EQ(NewProvider()->Present("www.example.co.uk", "a", "a.thumb").error().Message(),
            "bunny: could not find DNSZone domain=_acme-challenge.www.example.co.uk");
  const int64_t example = bunny.AddZone("example.co.uk");
  ASSERT_TRUE(NewProvider()->Present("www.example.co.uk", "a", "a.thumb").has_value());
  const auto puts = bunny.CallsOf("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].target, "/dnszone/" + std::to_string(example) + "/records");
  EXPECT_NE(co_uk, example);
}

TEST(NamesAbovePublicSuffix, StopAtTheRegistrableDomain) {
  const struct {
    std::string name;
    std::vector<std::string> names;
  } cases[] = {
      {"a.b.example.co.uk", {"a.b.example.co.uk", "b.example.co.uk", "example.co.uk"}},
      {"_acme-challenge.example.test.", {"_acme-challenge.example.test", "example.test"}},
      {"example.com", {"example.com"}},
      {"co.uk", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(NamesAbovePublicSuffix(c.name), c.names) << c.name;
}

TEST(BunnyConfig, RejectsMissingCredentialsAndShortTtl) {
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "bunny: the configuration of the DNS provider is nil");
  Config config = NewDefaultConfig();
  EXPECT_EQ(config.settings.ttl, 60);
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(), "bunny: credentials missing");
  config.api_key = "k";
  config.settings.ttl = 59;
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(),
            "bunny: invalid TTL, TTL (59) must be greater than 60");
  quillon::testing::ScopedEnv env;
  env.Unset("QUILLON_ENDPOINT_BUNNY");
  EXPECT_EQ(ApiBaseUrl(), "https://api.bunny.net");
}

}  // namespace
}  // namespace quillon::dnsprov::bunny

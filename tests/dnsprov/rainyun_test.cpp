// The rainyun provider against the Rainyun stand-in, which checks the x-api-key header and the
// list parameters and publishes TXT records into knot.
#include "dnsprov/rainyun.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "fakes/rainyun.h"

namespace quillon::dnsprov::rainyun {
namespace {

class RainyunProvider : public testing::KnotZones {
 protected:
  std::shared_ptr<DNSProvider> NewProvider(const std::string& key = "ry-api-key") {
    Config config = NewDefaultConfig();
    config.api_key = key;
    auto provider = NewDNSProviderConfig(&config);
    EXPECT_TRUE(provider.has_value()) << provider.error().Message();
    return provider.value_or(nullptr);
  }

  // Declared before env_, which reads its address during construction.
  fakes::RainyunServer rainyun_{{.knot = knot_.get()}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_RAINYUN", rainyun_.Url()}};
};

TEST_F(RainyunProvider, AddsTheRecordAndDeletesTheRowWhoseHostBeginsTheNameWithTheValue) {
  // Added first so that the wanted domain is not the first one listed; a provider that simply took
  // the first entry would post under the wrong ID.
  rainyun_.AddDomain("other.test");
  const int64_t id = rainyun_.AddDomain("example.test");
  const std::string name = "_acme-challenge.rain.example.test.";
  const std::string value = acme::GetChallengeInfo("rain.example.test", "a.thumb").value;
  // Rows that must stay: the right host with another value, another host with the value.
  rainyun_.AddTxtRecord(id, "_acme-challenge.rain", "unrelated");
  // This host does not begin "_acme-challenge.rain.example.test", so the row must survive although
  // its value matches. The row above matches by host and fails by value, so neither test is enough
  // alone.
  rainyun_.AddTxtRecord(id, "_acme-challenge.rainbow", value);
  auto provider = NewProvider();

  ASSERT_TRUE(provider->Present("rain.example.test", "a", "a.thumb").has_value());
  const auto gets = rainyun_.CallsOf("GET");
  ASSERT_EQ(gets.size(), 1u);
  // The options are percent-encoded JSON asking for page 1 with up to 100 entries and an empty
  // domain filter, so the provider has to pick example.test out of the returned list itself.
  EXPECT_EQ(gets[0].target,
            "/product/domain?options=%7B%22columnFilters%22%3A%7B%22domains.Domain%22%3A%22%22%7D"
            "%2C%22sort%22%3A%5B%5D%2C%22page%22%3A1%2C%22perPage%22%3A100%7D");
  EXPECT_EQ(gets[0].Header("x-api-key"), "ry-api-key");
  const auto posts = rainyun_.CallsOf("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, "/product/domain/" + std::to_string(id) + "/dns");
  // The host is the challenge name without the domain: "_acme-challenge.rain.example.test."
  // becomes "_acme-challenge.rain". The TTL of 120 is the default.
  EXPECT_EQ(posts[0].body, R"({"host":"_acme-challenge.rain","level":10,"line":"DEFAULT",)"
                           R"("ttl":120,"type":"TXT","value":")" +
                               value + R"("})");
  // The newest row is the last one. Its ID has to be read now, since the clean-up removes the row
  // and the DELETE is checked against this ID.
  const int64_t created = rainyun_.Records().back().record_id;
  auto both = std::vector<std::string>{value, "unrelated"};
  std::sort(both.begin(), both.end());
  // The "rainbow" row is published under another name, so only two values show here.
  EXPECT_EQ(Served(name), both);

  ASSERT_TRUE(provider->CleanUp("rain.example.test", "a", "a.thumb").has_value());
  // The clean-up's last read lists the domain's rows, because the row to delete has to be found by
  // host and value.
  EXPECT_EQ(rainyun_.CallsOf("GET").back().target,
            "/product/domain/" + std::to_string(id) + "/dns?limit=100&page_no=1");
  const auto deletes = rainyun_.CallsOf("DELETE");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].target,
            "/product/domain/" + std::to_string(id) + "/dns?record_id=" + std::to_string(created));
  // The two rows added by hand are what is left.
  EXPECT_EQ(rainyun_.Records().size(), 2u);
  EXPECT_EQ(Served(name), std::vector<std::string>{"unrelated"});

  // With the row gone, the unrelated value at the same host must not be taken for it, and the
  // clean-up reports an error.
  auto again = provider->CleanUp("rain.example.test", "a", "a.thumb");
  EXPECT_EQ(again.error().Message(), "rainyun: record not found: domainID=" + std::to_string(id) +
                                         ", fqdn=_acme-challenge.rain.example.test");
}

// Both failures arise while the domain's ID is looked up, so they share a prefix. The first gets a
// list without a match, the second a refusal for its key, and neither goes on to create a record.
TEST_F(RainyunProvider, DomainLookupFailures) {
  rainyun_.AddDomain("other.test");
  EXPECT_EQ(NewProvider()->Present("www.example.test", "a", "a.thumb").error().Message(),
            "rainyun: find domain ID: domain not found: example.test");
  EXPECT_EQ(NewProvider("stolen")->CleanUp("www.example.test", "a", "a.thumb").error().Message(),
            "rainyun: find domain ID: 401: api key is invalid");
  EXPECT_TRUE(rainyun_.CallsOf("POST").empty());
}

TEST(RainyunConfig, CredentialsAndDefaults) {
  Config config = NewDefaultConfig();
  EXPECT_EQ(config.settings.ttl, 120);
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(), "rainyun: credentials missing");
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "rainyun: the configuration of the DNS provider is nil");
  quillon::testing::ScopedEnv env;
  // The default address shows only while no override is set.
  env.Unset("QUILLON_ENDPOINT_RAINYUN");
  EXPECT_EQ(ApiBaseUrl(), "https://api.v2.rainyun.com/product/");
}

}  // namespace
}  // namespace quillon::dnsprov::rainyun

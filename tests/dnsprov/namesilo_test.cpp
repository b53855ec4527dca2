// The namesilo provider against the NameSilo stand-in, which checks the key in the query, answers
// in NameSilo's XML with its reply codes and publishes its records into knot.
#include "dnsprov/namesilo.h"

#include <gtest/gtest.h>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "fakes/namesilo.h"
#include "net/url.h"

namespace quillon::dnsprov::namesilo {
namespace {

std::shared_ptr<DNSProvider> NewProvider() {
  Config config = NewDefaultConfig();
  config.api_key = "namesilo-api-key";
  auto provider = NewDNSProviderConfig(&config);
  EXPECT_TRUE(provider.has_value()) << provider.error().Message();
  return provider.value_or(nullptr);
}

class NameSiloProvider : public testing::KnotZones {
 protected:
  void SetUp() override {
    KnotZones::SetUp();
    namesilo_.AddDomain("example.test");
  }

  fakes::NameSiloServer namesilo_{{.knot = knot_.get()}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_NAMESILO", namesilo_.Url()}};
};

TEST_F(NameSiloProvider, AddsTheRecordAndDeletesOnlyTheOneWithItsValue) {
  namesilo_.AddRecord({.domain = "example.test",
                       .type = "TXT",
                       .host = "_acme-challenge.silo.example.test",
                       .value = "users-own"});
  const std::string name = "_acme-challenge.silo.example.test.";
  const std::string value = acme::GetChallengeInfo("silo.example.test", "a.thumb").value;

  ASSERT_TRUE(NewProvider()->Present("silo.example.test", "a", "a.thumb").has_value());
  const auto calls = namesilo_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target,
            "/api/dnsAddRecord?version=1&type=xml&key=namesilo-api-key"
            "&domain=example.test&rrtype=TXT&rrhost=_acme-challenge.silo"
            "&rrvalue=" +
                net::QueryEscape(value) + "&rrttl=3600");
  auto both = std::vector<std::string>{value, "users-own"};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(Served(name), both);

  ASSERT_TRUE(NewProvider()->CleanUp("silo.example.test", "a", "a.thumb").has_value());
  const auto after = namesilo_.Calls();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_TRUE(after[1].target.starts_with("/api/dnsListRecords?")) << after[1].target;
  EXPECT_TRUE(after[2].target.starts_with("/api/dnsDeleteRecord?")) << after[2].target;
  EXPECT_EQ(Served(name), std::vector<std::string>{"users-own"});

  EXPECT_EQ(NewProvider()->CleanUp("silo.example.test", "a", "a.thumb").error().Message(),
            "namesilo: no TXT record to delete for " + name + " (" + value + ")");
}

// A custom CNAME record is written as asked; clean-up looks for the standard record only.
TEST_F(NameSiloProvider, CustomRecordIsWrittenButNotCleanedUp) {
  const std::string token = "?name=_dnsauth&type=CNAME&value=proof.example.test";
  ASSERT_TRUE(NewProvider()->Present("silo.example.test", token, "a.thumb").has_value());
  EXPECT_NE(namesilo_.Calls().at(0).target.find("&rrtype=CNAME&rrhost=_dnsauth.silo&"),
            std::string::npos);
  EXPECT_EQ(Served("_dnsauth.silo.example.test.", 5),
            std::vector<std::string>{"proof.example.test."});
  EXPECT_TRUE(NewProvider()
                  ->CleanUp("silo.example.test", token, "a.thumb")
                  .error()
                  .Message()
                  .starts_with("namesilo: no TXT record to delete for "
                               "_acme-challenge.silo.example.test. ("));
  EXPECT_EQ(namesilo_.Records().size(), 1u);
}

TEST_F(NameSiloProvider, ReplyCodesOtherThanSuccessAreErrors) {
  EXPECT_EQ(NewProvider()->Present("www.xn--fiqs8s.test", "a", "a.thumb").error().Message(),
            "namesilo: failed to add record Domain is not active, or does not belong to this "
            "user (code 200)");
  EXPECT_EQ(NewProvider()->CleanUp("www.xn--fiqs8s.test", "a", "a.thumb").error().Message(),
            "namesilo: Domain is not active, or does not belong to this user (code 200)");
}

TEST(NameSiloConfig, TtlMustLieBetweenAnHourAndThirtyDays) {
  const struct {
    int ttl;
    bool accepted;
  } cases[] = {{3599, false}, {3600, true}, {2592000, true}, {2592001, false}};
  for (const auto& c : cases) {
    Config config = NewDefaultConfig();
    config.api_key = "k";
    config.settings.ttl = c.ttl;
    auto provider = NewDNSProviderConfig(&config);
    if (c.accepted) {
      EXPECT_TRUE(provider.has_value()) << c.ttl;
    } else {
      EXPECT_EQ(provider.error().Message(), "namesilo: TTL should be in [3600, 2592000]") << c.ttl;
    }
  }
  Config config = NewDefaultConfig();
  EXPECT_EQ(config.settings.ttl, 3600);
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(), "namesilo: credentials missing");
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "namesilo: the configuration of the DNS provider is nil");
  quillon::testing::ScopedEnv env;
  env.Unset("QUILLON_ENDPOINT_NAMESILO");
  EXPECT_EQ(ApiBaseUrl(), "https://www.namesilo.com/api/");
}

}  // namespace
}  // namespace quillon::dnsprov::namesilo

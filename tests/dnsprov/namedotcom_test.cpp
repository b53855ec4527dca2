// The namedotcom provider against the name.com stand-in, which checks basic authentication,
// knows only the account's registered domains, lists records page by page and publishes its
// records into knot.
#include "dnsprov/namedotcom.h"

#include <gtest/gtest.h>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "fakes/namedotcom.h"

namespace quillon::dnsprov::namedotcom {
namespace {

std::shared_ptr<DNSProvider> NewProvider(const std::string& server = "") {
  Config config = NewDefaultConfig();
  config.username = "quillon-user";
  config.api_token = "namecom-api-token";
  config.server = server;
  auto provider = NewDNSProviderConfig(&config);
  EXPECT_TRUE(provider.has_value()) << provider.error().Message();
  return provider.value_or(nullptr);
}

class NameDotComProvider : public testing::KnotZones {
 protected:
  void SetUp() override {
    KnotZones::SetUp();
    namecom_.AddDomain("example.test");
  }
  std::vector<std::string> GetTargets() const {
    std::vector<std::string> targets;
    for (const auto& call : namecom_.CallsOf("GET")) targets.push_back(call.target);
    return targets;
  }

  // Two records a page, so that clean-up reads several.
  fakes::NameDotComServer namecom_{{.knot = knot_.get(), .page_size = 2}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_NAMEDOTCOM", namecom_.Url()}};
};

// The account holds example.test, not the subdomain the order names: the domain is asked for as
// the order names it, then by its parents.
TEST_F(NameDotComProvider, CustomRecordOnASubdomainFindsTheRegisteredDomain) {
  const std::string token = "?name=_dnsauth&type=TXT&value=custom-proof";
  ASSERT_TRUE(NewProvider()->Present("sub.example.test", token, "a.thumb").has_value());
  EXPECT_EQ(GetTargets(),
            (std::vector<std::string>{"/v4/domains/sub.example.test", "/v4/domains/example.test"}));
  const auto posts = namecom_.CallsOf("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, "/v4/domains/example.test/records");
  EXPECT_EQ(posts[0].body,
            R"({"answer":"custom-proof","host":"_dnsauth.sub","ttl":300,"type":"TXT"})");
  EXPECT_EQ(posts[0].Header("Authorization"), "Basic cXVpbGxvbi11c2VyOm5hbWVjb20tYXBpLXRva2Vu");
  EXPECT_EQ(Served("_dnsauth.sub.example.test."), std::vector<std::string>{"custom-proof"});

  // Clean-up is custom-aware: the custom record goes again.
  ASSERT_TRUE(NewProvider()->CleanUp("sub.example.test", token, "a.thumb").has_value());
  EXPECT_TRUE(namecom_.Records().empty());
  EXPECT_TRUE(Served("_dnsauth.sub.example.test.").empty());
}

// Clean-up reads every page and deletes the records with the name, type and value it wrote; a
// record of the user's at the same name stays.
TEST_F(NameDotComProvider, CleanUpWalksThePagesAndKeepsOtherRecordsAtTheName) {
  namecom_.AddRecord({.domain = "example.test", .host = "www", .type = "TXT", .answer = "w"});
  namecom_.AddRecord(
      {.domain = "example.test", .host = "_acme-challenge.nc", .type = "TXT", .answer = "users"});
  namecom_.AddRecord({.domain = "example.test", .host = "mail", .type = "TXT", .answer = "m"});
  const std::string name = "_acme-challenge.nc.example.test.";
  const std::string value = acme::GetChallengeInfo("nc.example.test", "a.thumb").value;
  ASSERT_TRUE(NewProvider()->Present("nc.example.test", "a", "a.thumb").has_value());
  EXPECT_EQ(namecom_.Records().size(), 4u);

  ASSERT_TRUE(NewProvider()->CleanUp("nc.example.test", "a", "a.thumb").has_value());
  const auto gets = GetTargets();
  EXPECT_EQ(std::vector<std::string>(gets.end() - 2, gets.end()),
            (std::vector<std::string>{"/v4/domains/example.test/records?page=1",
                                      "/v4/domains/example.test/records?page=2"}));
  const auto deletes = namecom_.CallsOf("DELETE");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(Served(name), std::vector<std::string>{"users"});
  for (const auto& record : namecom_.Records()) EXPECT_NE(record.answer, value);
  EXPECT_EQ(namecom_.Records().size(), 3u);
}

TEST_F(NameDotComProvider, TheServerSettingWinsOverTheEndpoint) {
  quillon::testing::ScopedEnv env{{"QUILLON_ENDPOINT_NAMEDOTCOM", "http://127.0.0.1:9"}};
  ASSERT_TRUE(NewProvider(namecom_.Url())->Present("nc.example.test", "a", "a.thumb").has_value());
  EXPECT_EQ(namecom_.CallsOf("POST").size(), 1u);
}

TEST_F(NameDotComProvider, ADomainOutsideTheAccountIsTheServicesError) {
  EXPECT_EQ(NewProvider()->Present("www.xn--fiqs8s.test", "a", "a.thumb").error().Message(),
            "namedotcom: API call failed: [status code: 404] Not Found: Domain not found");
  EXPECT_EQ(GetTargets(), (std::vector<std::string>{"/v4/domains/www.xn--fiqs8s.test",
                                                    "/v4/domains/xn--fiqs8s.test"}));
}

TEST(NameDotComConfig, ChecksCredentialsAndTtl) {
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "namedotcom: the configuration of the DNS provider is nil");
  Config config = NewDefaultConfig();
  EXPECT_EQ(config.settings.ttl, 300);
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(), "namedotcom: username is required");
  config.username = "u";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(), "namedotcom: API token is required");
  config.api_token = "t";
  config.settings.ttl = 299;
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(),
            "namedotcom: invalid TTL, TTL (299) must be greater than 300");
  quillon::testing::ScopedEnv env;
  env.Unset("QUILLON_ENDPOINT_NAMEDOTCOM");
  EXPECT_EQ(ApiBaseUrl(), "https://api.name.com");
}

}  // namespace
}  // namespace quillon::dnsprov::namedotcom

// The corvane provider against its stand-in, which checks auth-userid and api-key in every query.
#include "dnsprov/corvane.h"

#include <gtest/gtest.h>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/json_request.h"
#include "dnsprov/knot_zones.h"
#include "fakes/corvane.h"

namespace quillon::dnsprov::corvane {
namespace {

constexpr char kKeyAuth[] = "token-1.thumbprint";

class CorvaneProvider : public testing::KnotZones {
 protected:
  std::shared_ptr<DNSProvider> NewProvider(const std::string& api_key = "corvane-api-key") {
    Config config = NewDefaultConfig();
    config.auth_user_id = "corvane-user";
    config.api_key = api_key;
    return NewDNSProviderConfig(&config).value();
  }

  fakes::CorvaneServer corvane_{{.knot = knot_.get()}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_CORVANE", corvane_.Url()}};
};

TEST_F(CorvaneProvider, PresentsCustomRecordsAndDeletesByBookedId) {
  auto provider = NewProvider();
  const std::string value = acme::GetChallengeInfo("www.example.test", kKeyAuth).value;
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", kKeyAuth).has_value());
  const std::string cname = "?name=_acme-challenge.api&type=CNAME&value=proof.example.test";
  ASSERT_TRUE(provider->Present("example.test", cname, "token-2.thumbprint").has_value());

  const auto calls = corvane_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_TRUE(calls[0].target.starts_with("/api/dns/add-domain-record.json?")) << calls[0].target;
  EXPECT_EQ(calls[0].Param("Domain"), "example.test");
  EXPECT_EQ(calls[0].Param("Host"), "_acme-challenge.www");
  EXPECT_EQ(calls[0].Param("Type"), "TXT");
  EXPECT_EQ(calls[0].Param("Value"), value);
  EXPECT_EQ(calls[0].Param("Ttl"), "600");
  EXPECT_FALSE(calls[0].HasParam("Mx"));
  EXPECT_EQ(calls[0].Header("User-Agent"), UserAgent());
  EXPECT_EQ(calls[1].Param("Host"), "_acme-challenge.api");
  EXPECT_EQ(calls[1].Param("Type"), "CNAME");
  EXPECT_EQ(Served("_acme-challenge.www.example.test."), std::vector<std::string>{value});
  EXPECT_EQ(Served("_acme-challenge.api.example.test.", 5),
            std::vector<std::string>{"proof.example.test."});

  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
  ASSERT_TRUE(provider->CleanUp("example.test", cname, "token-2.thumbprint").has_value());
  EXPECT_TRUE(corvane_.Calls()[2].target.starts_with("/api/dns/delete-domain-record.json?"));
  EXPECT_EQ(corvane_.Calls()[2].Param("Id"), "1");
  EXPECT_TRUE(corvane_.Records().empty());
  EXPECT_TRUE(Served("_acme-challenge.www.example.test.").empty());
}

TEST_F(CorvaneProvider, UnknownRecordIdAndServiceErrors) {
  // Never presented: the message names the standard record, and nothing is asked.
  EXPECT_EQ(NewProvider()->CleanUp("www.example.test", "token-9", kKeyAuth).error().Message(),
            "corvane: unknown record ID for '_acme-challenge.www.example.test.' 'token-9'");
  EXPECT_TRUE(corvane_.Calls().empty());

  EXPECT_EQ(NewProvider("wrong")->Present("www.example.test", "t", kKeyAuth).error().Message(),
            "corvane: add record: invalid auth-userid or api-key (req-1)");
  Config config = NewDefaultConfig();
  config.auth_user_id = "corvane-user";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(), "corvane: credentials missing");
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "corvane: the configuration of the DNS provider is nil");
  auto outside = NewProvider()->Present("www.nowhere.invalid", "t", kKeyAuth);
  EXPECT_TRUE(outside.error().Message().starts_with(
      "corvane: could not find zone for domain \"www.nowhere.invalid\": "))
      << outside.error().Message();
  auto unknown_zone = NewProvider()->Present("www.xn--fiqs8s.test", "t", kKeyAuth);
  EXPECT_EQ(unknown_zone.error().Message(),
            "corvane: add record: domain not found: xn--fiqs8s.test (req-2)");
}

}  // namespace
}  // namespace quillon::dnsprov::corvane

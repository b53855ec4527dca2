// One issuance with the real Pebble for a name validated through the aliyun DNS provider: the
// Alidns stand-in checks the signed calls and publishes the record into knot, where Pebble looks.
#include <gtest/gtest.h>

#include "acme/scoped_env.h"
#include "core/json.h"
#include "crypto/certificate.h"
#include "database_dir.h"
#include "fakes/alidns.h"
#include "fakes/knot.h"
#include "fakes/pebble.h"
#include "issue/driver.h"
#include "net/dns_query.h"
#include "test_support.h"

namespace quillon::issue {
namespace {

class AliyunIssuance : public ::testing::Test {
 protected:
  void SetUp() override { alidns_.AddDomain("example.test"); }

  testing::DatabaseDir work_;
  fakes::Knot knot_{{.zones = {"example.test"}, .wildcard_a = "127.0.0.1"}};
  testing::PebbleServer pebble_{{.dns_server = knot_.resolver_address()}};
  fakes::AlidnsServer alidns_{{.knot = &knot_}};
  testing::ScopedEnv env_{{"VELA_CA_CERTIFICATES", pebble_.ListenerCaFile().string()},
                          {"QUILLON_ENDPOINT_ALIDNS", alidns_.Url()}};
};

TEST_F(AliyunIssuance, PublishesThroughAlidnsAndCleansUp) {
  const core::Json provider = {{"provider", "aliyun"},
                               {"access_key_id", "LTAI-test-id"},
                               {"access_key_secret", "alidns-test-secret"}};
  const core::Json params = {{"email", "aliyun@quillon.test"},
                             {"domains", "dns.example.test"},
                             {"providerConfig", core::Json{{"dns.example.test", provider}}.dump()},
                             {"ca", pebble_.DirectoryUrl()},
                             {"name_server", knot_.resolver_address()},
                             {"max_wait", 30}};
  auto result = Apply(params);
  ASSERT_TRUE(result.has_value()) << result.error().Message() << "\n"
                                  << testing::ReadFile(work_.path() / "logs" / "run.log")
                                  << pebble_.Log();

  auto bundle = crypto::ParsePemBundle(result->cert);
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(bundle->front().DnsNames(), std::vector<std::string>{"dns.example.test"});

  EXPECT_TRUE(alidns_.OneRecordAddedAndRemoved());
  auto txt = net::DnsQuery("_acme-challenge.dns.example.test.", 16, {knot_.resolver_address()});
  ASSERT_TRUE(txt.has_value()) << txt.error().Message();
  EXPECT_TRUE(txt->answer.empty());
}

}  // namespace
}  // namespace quillon::issue

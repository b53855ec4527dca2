// Issuance through the whole program with the aws (Route 53) DNS provider, the way a user sets it
// up: the real Pebble validates against knot, where the Route 53 stand-in publishes the record
// sets it accepts after checking each request's signature; changes stay PENDING for a few reads.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/dns_issuance.h"
#include "e2e/stored_cert.h"
#include "fakes/route53.h"

namespace quillon::testing {
namespace {

constexpr char kToken[] = "route53-token-00000001";
constexpr char kSecret[] = "route53-test-secret";

class Route53DnsFlow : public DnsIssuanceFlow {
 protected:
  void SetUp() override {
    dns_.AddZone("example.test");
    program_.SetEnv("QUILLON_ENDPOINT_ROUTE53", dns_.Url());
    program_.SetEnv("QUILLON_ENDPOINT_STS", dns_.Url());
    program_.SetEnv("AWS_POLLING_INTERVAL", "1");
    AddOrder(kToken, "dns.example.test");
  }
  static std::string Answer(const std::string& secret) {
    return R"({"provider":"aws","access_key_id":"AKIAROUTE53TEST00001","secret_access_key":")" +
           secret + R"(","region":"us-east-1"})" + "\n";
  }

  fakes::Route53Server dns_{{.pending_reads = 2, .knot = &knot_}};
};

TEST_F(Route53DnsFlow, ApplyIssuesThroughRoute53AndTakesTheRecordOutAgain) {
  const auto run = program_.Run({"apply", kToken}, Answer(kSecret));
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err << pebble_.Log();
  EXPECT_TRUE(run.out.ends_with("申请证书验证方式设置已保存\n申请证书成功\n")) << run.out;
  EXPECT_EQ(Column(program_, kToken, "apply_status"), "申请成功");

  EXPECT_EQ(IssuedNames(program_, kToken), std::vector<std::string>{"dns.example.test"});

  // An UPSERT waited out until INSYNC, then the DELETE of the set it made; knot serves nothing.
  const auto ops = dns_.Operations();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "ChangeResourceRecordSets"), 2);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "GetChange"), 6);
  EXPECT_TRUE(dns_.RecordSets().empty());
  EXPECT_TRUE(ServedTxt("_acme-challenge.dns.example.test.").empty());
  EXPECT_EQ(program_.RunLog().find(kSecret), std::string::npos);
}

TEST_F(Route53DnsFlow, AWrongSecretIsRefusedWithTheServicesText) {
  const auto failed = program_.Run({"apply", kToken}, Answer("not-the-secret"));
  EXPECT_EQ(failed.exit_status, 0) << failed.out;
  EXPECT_NE(failed.out.find("申请证书失败"), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find("route53: failed to determine hosted zone ID: ListHostedZonesByName: "
                            "[status code 403] SignatureDoesNotMatch: The request signature we "
                            "calculated does not match the signature you provided."),
            std::string::npos)
      << failed.out;
  EXPECT_EQ(Column(program_, kToken, "apply_status").rfind("申请失败", 0), 0u);
  EXPECT_TRUE(dns_.RecordSets().empty());
  EXPECT_EQ(failed.out.find("not-the-secret"), std::string::npos) << failed.out;
  EXPECT_EQ(failed.err.find("not-the-secret"), std::string::npos) << failed.err;
  EXPECT_EQ(program_.RunLog().find("not-the-secret"), std::string::npos);
}

}  // namespace
}  // namespace quillon::testing

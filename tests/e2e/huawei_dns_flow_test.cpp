// Issuance through the whole program with the huaweicloud DNS provider, the way a user sets it up:
// the real Pebble validates against knot, where the Huawei DNS stand-in publishes the record sets
// it accepts after checking each request's signature; the sets stay pending for a few reads.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/dns_issuance.h"
#include "e2e/stored_cert.h"
#include "fakes/huawei_dns.h"

namespace quillon::testing {
namespace {

constexpr char kToken[] = "huawei-token-00000001";
constexpr char kSecret[] = "huawei-dns-test-secret";

class HuaweiDnsFlow : public DnsIssuanceFlow {
 protected:
  void SetUp() override {
    dns_.AddZone("example.test");
    program_.SetEnv("QUILLON_ENDPOINT_HUAWEI_DNS", dns_.Url());
    program_.SetEnv("HUAWEICLOUD_POLLING_INTERVAL", "1");
    AddOrder(kToken, "dns.example.test");
  }
  static std::string Answer(const std::string& secret) {
    return R"({"provider":"huaweicloud","access_key":"HWTESTACCESSKEY00001","secret_key":")" +
           secret + "\"}\n";
  }

  fakes::HuaweiDnsServer dns_{{.pending_reads = 2, .knot = &knot_}};
};

TEST_F(HuaweiDnsFlow, ApplyIssuesThroughHuaweiDnsAndRemovesTheRecordSet) {
  const auto run = program_.Run({"apply", kToken}, Answer(kSecret));
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err << pebble_.Log();
  EXPECT_TRUE(run.out.ends_with("申请证书验证方式设置已保存\n申请证书成功\n")) << run.out;
  EXPECT_EQ(Column(program_, kToken, "apply_status"), "申请成功");

  EXPECT_EQ(IssuedNames(program_, kToken), std::vector<std::string>{"dns.example.test"});

  // Created, read until no longer pending, read again at clean-up, and deleted since it held
  // nothing but our value; knot serves nothing any more.
  const auto ops = dns_.Operations();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "CreateRecordSet"), 1);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "ShowRecordSet"), 4);
  EXPECT_EQ(ops.back(), "DeleteRecordSet");
  EXPECT_TRUE(dns_.RecordSets().empty());
  EXPECT_TRUE(ServedTxt("_acme-challenge.dns.example.test.").empty());
  EXPECT_EQ(program_.RunLog().find(kSecret), std::string::npos);
}

TEST_F(HuaweiDnsFlow, AWrongSecretIsRefusedWithTheGatewaysText) {
  const auto failed = program_.Run({"apply", kToken}, Answer("not-the-secret"));
  EXPECT_EQ(failed.exit_status, 0) << failed.out;
  EXPECT_NE(failed.out.find("申请证书失败"), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find("huaweicloud: ListPublicZones: [status code 401] APIGW.0301: "
                            "Incorrect IAM authentication information: verify aksk signature fail"),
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

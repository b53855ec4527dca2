// Issuance through the whole program with the real Pebble and knot for a name validated through
// the baidu and the volcengine DNS providers: each stand-in checks the signed calls and publishes
// into knot, where Pebble looks, and the record is gone again afterwards.
#include <gtest/gtest.h>

#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/baidu_dns.h"
#include "fakes/cert_service.h"
#include "fakes/knot.h"
#include "fakes/pebble.h"
#include "fakes/volcengine_dns.h"
#include "net/dns_query.h"

namespace quillon::testing {
namespace {

constexpr char kToken[] = "vendor-token-00000013";

class ChineseCloudDnsFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    baidu_.AddZone("example.test");
    volc_.AddZone("example.test");
    service_.AddOrder(kToken, {"dns.example.test", pebble_.DirectoryUrl(), "2099-12-31 23:59:59"});
    program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url());
    program_.SetEnv("VELA_CA_CERTIFICATES", pebble_.ListenerCaFile().string());
    program_.SetEnv("QUILLON_NAME_SERVERS", knot_.resolver_address());
    program_.SetEnv("QUILLON_ENDPOINT_BAIDU_DNS", baidu_.Url());
    program_.SetEnv("VOLC_HOST", volc_.Host());
    program_.SetEnv("VOLC_SCHEME", "http");
    ASSERT_EQ(program_.Run({"add"}, std::string(kToken) + "\n").exit_status, 0);
  }

  // `apply` with the provider configuration typed in; the certificate is stored, and neither the
  // console nor the run log shows `secret`.
  void ApplyIssues(const std::string& configuration, const std::string& secret) {
    const auto run = program_.Run({"apply", kToken}, configuration + "\n");
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err << pebble_.Log();
    EXPECT_TRUE(run.out.ends_with("申请证书验证方式设置已保存\n申请证书成功\n")) << run.out;
    EXPECT_EQ(Column(program_, kToken, "apply_status"), "申请成功");
    EXPECT_EQ(IssuedNames(program_, kToken), std::vector<std::string>{"dns.example.test"});

    auto txt = net::DnsQuery("_acme-challenge.dns.example.test.", 16, {knot_.resolver_address()});
    ASSERT_TRUE(txt.has_value()) << txt.error().Message();
    EXPECT_TRUE(txt->answer.empty());

    const std::string log = program_.RunLog();
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ((run.out + run.err).find(secret), std::string::npos);
  }

  fakes::Knot knot_{{.zones = {"example.test"}, .wildcard_a = "127.0.0.1"}};
  PebbleServer pebble_{{.dns_server = knot_.resolver_address()}};
  fakes::BaiduDnsServer baidu_{{.knot = &knot_}};
  fakes::VolcengineDnsServer volc_{{.knot = &knot_}};
  fakes::CertService service_;
  InstalledProgram program_;
};

TEST_F(ChineseCloudDnsFlow, ApplyIssuesThroughBaiduDns) {
  ApplyIssues(R"({"provider":"baidu","access_key":"bce-test-ak","secret_key":"bce-test-sk"})",
              "bce-test-sk");
  EXPECT_TRUE(baidu_.OneRecordAddedAndRemoved());
  EXPECT_TRUE(volc_.Calls().empty());
}

TEST_F(ChineseCloudDnsFlow, ApplyIssuesThroughVolcengineDns) {
  program_.SetEnv("VOLC_POLLING_INTERVAL",
                  "1");  // the default ten seconds would only slow the test
  ApplyIssues(
      R"({"provider":"volcengine","access_key":"AKLT-volc-test","secret_key":"volc-test-secret"})",
      "volc-test-secret");
  EXPECT_TRUE(volc_.OneRecordAddedAndRemoved());
  EXPECT_EQ(volc_.ZoneKeys(), (std::vector<std::string>{"_acme-challenge.dns.example.test",
                                                        "dns.example.test", "example.test"}));
  EXPECT_TRUE(baidu_.Calls().empty());
}

}  // namespace
}  // namespace quillon::testing

// Issuance through the whole program with Tencent Cloud's DNS services, the way a user sets them
// up: one order whose two names are validated through DNSPod (tencentcloud) and EdgeOne
// (edgeone). The stand-ins check every signed call and publish into knot, where the real Pebble
// looks; afterwards both records are gone from knot.
#include <gtest/gtest.h>

#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/cert_service.h"
#include "fakes/dnspod.h"
#include "fakes/knot.h"
#include "fakes/pebble.h"
#include "fakes/teo.h"
#include "net/dns_query.h"

namespace quillon::testing {
namespace {

constexpr char kToken[] = "tencent-token-00000001";
constexpr char kDnspodSecret[] = "dnspod-test-secret";
constexpr char kTeoSecret[] = "teo-test-secret";

class TencentDnsFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    dnspod_.AddDomain("example.test");
    teo_.AddZone("example.test");
    program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url());
    program_.SetEnv("VELA_CA_CERTIFICATES", pebble_.ListenerCaFile().string());
    program_.SetEnv("QUILLON_NAME_SERVERS", knot_.resolver_address());
    program_.SetEnv("QUILLON_ENDPOINT_DNSPOD", dnspod_.Url());
    program_.SetEnv("QUILLON_ENDPOINT_TEO", teo_.Url());
    program_.SetEnv("EDGEONE_POLLING_INTERVAL", "1");  // the default waits 30 s per round
  }
  void AddOrder(const std::string& token, const std::string& domains) {
    service_.AddOrder(token, {domains, pebble_.DirectoryUrl(), "2099-12-31 23:59:59"});
    ASSERT_EQ(program_.Run({"add"}, token + "\n").exit_status, 0);
  }
  std::vector<std::string> TxtAt(const std::string& name) const {
    auto answer = net::DnsQuery(name, 16, {knot_.resolver_address()});
    if (!answer) {
      ADD_FAILURE() << answer.error().Message();
      return {};
    }
    std::vector<std::string> values;
    for (const auto& record : answer->answer) {
      for (const auto& field : record.fields) values.push_back(field);
    }
    return values;
  }

  fakes::Knot knot_{{.zones = {"example.test"}, .wildcard_a = "127.0.0.1"}};
  PebbleServer pebble_{{.dns_server = knot_.resolver_address()}};
  fakes::DnspodServer dnspod_{{.knot = &knot_}};
  fakes::TeoServer teo_{{.knot = &knot_}};
  fakes::CertService service_;
  InstalledProgram program_;
};

TEST_F(TencentDnsFlow, ApplyIssuesThroughDnspodAndEdgeOneAndRemovesTheRecords) {
  AddOrder(kToken, "dnspod.example.test,teo.example.test");
  const std::string answers =
      std::string(
          R"({"provider":"tencentcloud","secret_id":"AKID-dnspod-test-id","secret_key":")") +
      kDnspodSecret + "\"}\n" +
      R"({"provider":"edgeone","secret_id":"AKID-teo-test-id","secret_key":")" + kTeoSecret +
      "\"}\n";
  const auto run = program_.Run({"apply", kToken}, answers);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err << pebble_.Log();
  EXPECT_TRUE(run.out.ends_with("申请证书验证方式设置已保存\n申请证书成功\n")) << run.out;
  EXPECT_EQ(Column(program_, kToken, "apply_status"), "申请成功");

  EXPECT_EQ(IssuedNames(program_, kToken),
            (std::vector<std::string>{"dnspod.example.test", "teo.example.test"}));

  // Each service got exactly its own name's record, and took it away again.
  EXPECT_TRUE(dnspod_.OneRecordAddedAndRemoved());
  EXPECT_TRUE(teo_.OneRecordAddedAndRemoved());
  for (const auto& call : dnspod_.Calls()) {
    if (call.action == "CreateRecord") {
      EXPECT_EQ(call.params.at("SubDomain"), "_acme-challenge.dnspod");
    }
  }
  for (const auto& call : teo_.Calls()) {
    if (call.action == "CreateDnsRecord") {
      EXPECT_EQ(call.params.at("Name"), "_acme-challenge.teo.example.test");
    }
  }
  EXPECT_TRUE(TxtAt("_acme-challenge.dnspod.example.test.").empty());
  EXPECT_TRUE(TxtAt("_acme-challenge.teo.example.test.").empty());

  // The secrets stay in the stored configuration: not on the console, not in the run log.
  const std::string log = program_.RunLog();
  for (const char* secret : {kDnspodSecret, kTeoSecret}) {
    EXPECT_EQ(run.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST_F(TencentDnsFlow, AWrongSecretFailsWithTheServiceText) {
  constexpr char kOther[] = "tencent-token-00000002";
  AddOrder(kOther, "bad.example.test");
  const auto run = program_.Run(
      {"apply", kOther},
      R"({"provider":"tencentcloud","secret_id":"AKID-dnspod-test-id","secret_key":"not-the-secret"})"
      "\n");
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_NE(run.out.find("申请证书失败"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("tencentcloud: failed to get hosted zone: API call failed: "
                         "DescribeDomainList: AuthFailure.SignatureFailure: "),
            std::string::npos)
      << run.out;
  EXPECT_EQ(Column(program_, kOther, "apply_status").rfind("申请失败", 0), 0u);
  EXPECT_EQ(run.out.find("not-the-secret"), std::string::npos) << run.out;
  EXPECT_EQ(program_.RunLog().find("not-the-secret"), std::string::npos);
}

}  // namespace
}  // namespace quillon::testing

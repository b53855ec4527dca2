// The vendor integrations through the whole program, the way a user sets them up: issuance with
// the real Pebble for a name validated through the aliyun DNS provider (the Alidns stand-in checks
// the signed calls and publishes into knot, where Pebble looks), and deployment to the websites of
// a BT panel stand-in that checks each request's token.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/dns_issuance.h"
#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/alidns.h"
#include "fakes/btpanel.h"
#include "fakes/cert_service.h"

namespace quillon::testing {
namespace {

constexpr char kToken[] = "vendor-token-00000001";

class AliyunFlow : public DnsIssuanceFlow {
 protected:
  void SetUp() override {
    alidns_.AddDomain("example.test");
    program_.SetEnv("QUILLON_ENDPOINT_ALIDNS", alidns_.Url());
    AddOrder(kToken, "dns.example.test");
  }

  fakes::AlidnsServer alidns_{{.knot = &knot_}};
};

TEST_F(AliyunFlow, ApplyIssuesThroughAlidnsAndRemovesTheRecord) {
  const std::string answer =
      R"({"provider":"aliyun","access_key_id":"LTAI-test-id","access_key_secret":"alidns-test-secret"})"
      "\n";
  const auto run = program_.Run({"apply", kToken}, answer);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err << pebble_.Log();
  EXPECT_TRUE(run.out.ends_with("申请证书验证方式设置已保存\n申请证书成功\n")) << run.out;
  EXPECT_EQ(Column(program_, kToken, "apply_status"), "申请成功");

  EXPECT_EQ(IssuedNames(program_, kToken), std::vector<std::string>{"dns.example.test"});

  // One record added and the same removed; nothing is left in the zone Pebble looked at.
  EXPECT_TRUE(alidns_.OneRecordAddedAndRemoved());
  EXPECT_TRUE(ServedTxt("_acme-challenge.dns.example.test.").empty());

  // A wrong secret is refused by the service and the record says why. (Another name: Pebble may
  // reuse the valid authorization of the first.)
  constexpr char kOther[] = "vendor-token-00000002";
  AddOrder(kOther, "bad.example.test");
  const auto wrong =
      R"({"provider":"aliyun","access_key_id":"LTAI-test-id","access_key_secret":"not-the-secret"})"
      "\n";
  const auto failed = program_.Run({"apply", kOther}, wrong);
  EXPECT_EQ(failed.exit_status, 0) << failed.out;
  EXPECT_NE(failed.out.find("申请证书失败"), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find("SignatureDoesNotMatch"), std::string::npos) << failed.out;
  EXPECT_EQ(Column(program_, kOther, "apply_status").rfind("申请失败", 0), 0u);
  EXPECT_EQ(failed.out.find("not-the-secret"), std::string::npos) << failed.out;
}

class BtPanelFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.AddOrder(kToken, {"a.example.test", "http://127.0.0.1:1/dir", "2099-12-31 23:59:59"});
    program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url());
    ASSERT_EQ(program_.Run({"add"}, std::string(kToken) + "\n").exit_status, 0);
    SetColumns(program_, kToken, {{"key", stored_.key}, {"cert", stored_.cert}});
    panel_.AddSite(1, "a.example.test");
    panel_.AddSite(2, "b.example.test");
  }
  std::string Target(const std::string& api_key) const {
    return R"({"provider":"btpanel-site","url":")" + panel_.Url() + R"(","api_key":")" + api_key +
           R"(","siteName":"a.example.test,b.example.test"})";
  }

  fakes::CertService service_;
  fakes::BtPanelServer panel_;
  InstalledProgram program_;
  KeyAndCert stored_ = MakeStoredCert(90);
};

TEST_F(BtPanelFlow, DeployInstallsTheRecordOnEveryNamedSite) {
  const auto run = program_.Run({"deploy", kToken}, Target("bt-panel-api-key") + "\n\n");
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_TRUE(run.out.ends_with("部署证书配置已保存\n部署证书成功\n")) << run.out;
  EXPECT_EQ(Column(program_, kToken, "deploy_status"), "部署成功");

  const auto installed = panel_.InstalledOn();
  ASSERT_EQ(installed.size(), 2u);
  for (const char* site : {"a.example.test", "b.example.test"}) {
    EXPECT_EQ(installed.at(site).cert, stored_.cert) << site;
    EXPECT_EQ(installed.at(site).key, stored_.key) << site;
  }
  for (const auto& call : panel_.Calls()) EXPECT_TRUE(call.token_ok) << call.target;
  // The credentials live in the record's configuration only while the target runs.
  EXPECT_EQ(AccessRows(program_), "0\n");
  const auto info = LogMessages(program_, "INFO");
  EXPECT_NE(std::find(info.begin(), info.end(), "部署证书成功, provider: btpanel-site"),
            info.end());
}

TEST_F(BtPanelFlow, ATokenThePanelRefusesFailsTheDeployment) {
  const auto run = program_.Run({"deploy", kToken}, Target("not-the-panel-key") + "\n\n");
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_NE(run.out.find("部署证书失败, "), std::string::npos) << run.out;
  EXPECT_EQ(Column(program_, kToken, "deploy_status").rfind("部署失败, ", 0), 0u);
  EXPECT_TRUE(panel_.InstalledOn().empty());
  EXPECT_EQ(run.out.find("not-the-panel-key"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace quillon::testing

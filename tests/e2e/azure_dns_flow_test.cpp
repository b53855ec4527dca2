// Issuance through the whole program with the azure DNS provider: the real Pebble validates
// against knot, where the Azure stand-in publishes the TXT record sets it accepts from requests
// carrying a token its own sign-in authority issued. The set-up screen does not offer azure, so
// the user stores the configuration in the record, as the README shows.
#include <gtest/gtest.h>

#include "e2e/dns_issuance.h"
#include "e2e/stored_cert.h"
#include "fakes/azure.h"

namespace quillon::testing {
namespace {

constexpr char kToken[] = "azure-token-000000001";
const fakes::AzureServer::Options kAccount;

class AzureDnsFlow : public DnsIssuanceFlow {
 protected:
  void SetUp() override {
    azure_.AddZone({"5f2c7d1e-3a4b-4c6d-8e9f-0a1b2c3d4e5f", "dns-rg", "example.test"});
    program_.SetEnv("QUILLON_ENDPOINT_AZURE_LOGIN", azure_.LoginUrl());
    program_.SetEnv("QUILLON_ENDPOINT_AZURE_ARM", azure_.ArmUrl());
    program_.SetEnv("AZURE_POLLING_INTERVAL", "1");
    AddOrder(kToken, "az.example.test");
  }
  void StoreAzureConfig(const std::string& secret) {
    SetColumns(program_, kToken,
               {{"apply_provider_config",
                 R"({"az.example.test":{"client_id":")" + kAccount.client_id +
                     R"(","client_secret":")" + secret + R"(","environment":"AzureCloud",)" +
                     R"("provider":"azure","tenant_id":")" + kAccount.tenant_id + R"("}})"}});
  }

  fakes::AzureServer azure_{{.knot = &knot_}};
};

TEST_F(AzureDnsFlow, ApplyIssuesThroughAzureDnsAndRemovesTheRecordSet) {
  StoreAzureConfig(kAccount.client_secret);
  const auto run = program_.Run({"apply", kToken});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err << pebble_.Log();
  EXPECT_EQ(run.out, "申请证书成功\n");
  EXPECT_EQ(Column(program_, kToken, "apply_status"), "申请成功");
  EXPECT_EQ(IssuedNames(program_, kToken), std::vector<std::string>{"az.example.test"});

  // Discovered, read (no set yet), written, read and deleted again; every write was accepted.
  const auto reads = azure_.CallsOf("RecordSets.Get");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].status, 404);
  EXPECT_EQ(reads[1].status, 200);
  EXPECT_EQ(azure_.CallsOf("Resources").size(), 1u);
  EXPECT_EQ(azure_.CallsOf("RecordSets.CreateOrUpdate").size(), 1u);
  EXPECT_EQ(azure_.CallsOf("RecordSets.Delete").size(), 1u);
  for (const auto& call : azure_.Calls()) {
    if (call.operation != "RecordSets.Get") {
      EXPECT_LT(call.status, 300) << call.path;
    }
  }
  EXPECT_TRUE(azure_.RecordSets().empty());
  EXPECT_TRUE(ServedTxt("_acme-challenge.az.example.test.").empty());
  EXPECT_EQ(program_.RunLog().find(kAccount.client_secret), std::string::npos);
}

TEST_F(AzureDnsFlow, AWrongSecretFailsWithTheAuthoritysTextAndShowsNoSecret) {
  StoreAzureConfig("not-the-secret");
  const auto run = program_.Run({"apply", kToken});
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_NE(run.out.find("申请证书失败"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("azuredns: discover DNS zones: Resources: client credentials: [status "
                         "code 401] invalid_client: AADSTS7000215: Invalid client secret "
                         "provided."),
            std::string::npos)
      << run.out;
  EXPECT_EQ(Column(program_, kToken, "apply_status").rfind("申请失败", 0), 0u);
  EXPECT_TRUE(azure_.CallsOf("RecordSets.CreateOrUpdate").empty());
  EXPECT_EQ(run.out.find("not-the-secret"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("not-the-secret"), std::string::npos) << run.err;
  EXPECT_EQ(program_.RunLog().find("not-the-secret"), std::string::npos);
}

}  // namespace
}  // namespace quillon::testing

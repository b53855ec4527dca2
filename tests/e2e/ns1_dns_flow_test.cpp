// Issuance through the whole program with the ns1 provider: the real Pebble validates against
// knot, where the NS1 stand-in publishes every answer of its records. The set-up screen offers
// only the catalogue's providers, so the user stores an NS1 configuration in the record, as the
// README shows.
#include <gtest/gtest.h>

#include "e2e/dns_issuance.h"
#include "e2e/stored_cert.h"
#include "fakes/ns1.h"

namespace quillon::testing {
namespace {

constexpr char kToken[] = "ns1-dns-token-0000001";

class Ns1Flow : public DnsIssuanceFlow {
 protected:
  void SetUp() override {
    ns1_.AddZone("example.test");
    program_.SetEnv("QUILLON_ENDPOINT_NS1", ns1_.Url());
    AddOrder(kToken, "ns.example.test");
  }
  void StoreNs1Config(const std::string& key) {
    SetColumns(program_, kToken,
               {{"apply_provider_config",
                 R"({"ns.example.test":{"api_key":")" + key + R"(","provider":"ns1"}})"}});
  }

  fakes::Ns1Server ns1_{{.knot = &knot_}};
};

// The user's own answer at the challenge name shares the record with the challenge answer and is
// all that is left afterwards.
TEST_F(Ns1Flow, ApplyIssuesAndLeavesTheUsersAnswerInPlace) {
  const std::string name = "_acme-challenge.ns.example.test";
  ns1_.AddRecord({.zone = "example.test", .domain = name, .type = "TXT", .answers = {"users"}});
  StoreNs1Config("ns1-api-key");
  const auto run = program_.Run({"apply", kToken});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err << pebble_.Log();
  EXPECT_EQ(run.out, "申请证书成功\n");
  EXPECT_EQ(Column(program_, kToken, "apply_status"), "申请成功");
  EXPECT_EQ(IssuedNames(program_, kToken), std::vector<std::string>{"ns.example.test"});

  // The answer was added to the record and taken out again; the record itself stays.
  EXPECT_EQ(ns1_.CallsOf("POST").size(), 2u);
  EXPECT_TRUE(ns1_.CallsOf("PUT").empty());
  EXPECT_TRUE(ns1_.CallsOf("DELETE").empty());
  for (const auto& call : ns1_.Calls()) EXPECT_LT(call.status, 300) << call.target;
  ASSERT_EQ(ns1_.Records().size(), 1u);
  EXPECT_EQ(ns1_.Records()[0].answers, std::vector<std::string>{"users"});
  const auto served = ServedTxt(name + ".");
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].fields, std::vector<std::string>{"users"});
}

TEST_F(Ns1Flow, AKeyTheServiceRefusesFailsTheApplyWithoutShowingIt) {
  StoreNs1Config("not-the-ns1-key");
  const auto run = program_.Run({"apply", kToken});
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_NE(run.out.find("申请证书失败"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("[status code: 401] Unauthorized"), std::string::npos) << run.out;
  EXPECT_EQ(Column(program_, kToken, "apply_status").rfind("申请失败", 0), 0u);
  EXPECT_EQ(run.out.find("not-the-ns1-key"), std::string::npos) << run.out;
  EXPECT_TRUE(ns1_.Records().empty());
}

}  // namespace
}  // namespace quillon::testing

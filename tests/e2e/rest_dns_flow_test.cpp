// Issuance through the whole program with a REST DNS provider: the real Pebble validates against
// knot, where the GoDaddy stand-in publishes what it accepts. The set-up screen offers only the
// catalogue's providers, so the user stores a GoDaddy configuration in the record, as the README
// shows.
#include <gtest/gtest.h>

#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/cert_service.h"
#include "fakes/godaddy.h"
#include "fakes/knot.h"
#include "fakes/pebble.h"
#include "net/dns_query.h"

namespace quillon::testing {
namespace {

constexpr char kToken[] = "rest-dns-token-000001";

class GoDaddyFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    godaddy_.AddDomain("example.test");
    service_.AddOrder(kToken, {"gd.example.test", pebble_.DirectoryUrl(), "2099-12-31 23:59:59"});
    program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url());
    program_.SetEnv("VELA_CA_CERTIFICATES", pebble_.ListenerCaFile().string());
    program_.SetEnv("QUILLON_NAME_SERVERS", knot_.resolver_address());
    program_.SetEnv("QUILLON_ENDPOINT_GODADDY", godaddy_.Url());
    ASSERT_EQ(program_.Run({"add"}, std::string(kToken) + "\n").exit_status, 0);
  }
  void StoreGoDaddyConfig(const std::string& secret) {
    SetColumns(
        program_, kToken,
        {{"apply_provider_config", R"({"gd.example.test":{"api_key":"gd-api-key","api_secret":")" +
                                       secret + R"(","provider":"godaddy"}})"}});
  }

  fakes::Knot knot_{{.zones = {"example.test"}, .wildcard_a = "127.0.0.1"}};
  PebbleServer pebble_{{.dns_server = knot_.resolver_address()}};
  fakes::GoDaddyServer godaddy_{{.knot = &knot_}};
  fakes::CertService service_;
  InstalledProgram program_;
};

TEST_F(GoDaddyFlow, ApplyIssuesAndPutsBackTheRecordsThatWereThere) {
  // The user's own record at the challenge name must survive the issuance.
  godaddy_.AddRecord({"example.test", "TXT", "_acme-challenge.gd", "users-own-record", 3600});
  StoreGoDaddyConfig("gd-api-secret");
  const auto run = program_.Run({"apply", kToken});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err << pebble_.Log();
  EXPECT_EQ(run.out, "申请证书成功\n");
  EXPECT_EQ(Column(program_, kToken, "apply_status"), "申请成功");
  EXPECT_EQ(IssuedNames(program_, kToken), std::vector<std::string>{"gd.example.test"});

  // The set was written with the challenge value and then written back without it.
  const auto puts = godaddy_.CallsOf("PUT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_NE(puts[0].body.find("users-own-record"), std::string::npos);
  EXPECT_EQ(puts[1].body,
            R"([{"data":"users-own-record","name":"_acme-challenge.gd","ttl":3600,"type":"TXT"}])");
  EXPECT_TRUE(godaddy_.CallsOf("DELETE").empty());
  for (const auto& call : godaddy_.Calls()) EXPECT_LT(call.status, 300) << call.target;
  auto txt = net::DnsQuery("_acme-challenge.gd.example.test.", 16, {knot_.resolver_address()});
  ASSERT_TRUE(txt.has_value()) << txt.error().Message();
  ASSERT_EQ(txt->answer.size(), 1u);
  EXPECT_EQ(txt->answer[0].fields, std::vector<std::string>{"users-own-record"});
}

TEST_F(GoDaddyFlow, ASecretTheServiceRefusesFailsTheApplyWithoutShowingIt) {
  StoreGoDaddyConfig("not-the-secret");
  const auto run = program_.Run({"apply", kToken});
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_NE(run.out.find("申请证书失败"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("UNABLE_TO_AUTHENTICATE"), std::string::npos) << run.out;
  EXPECT_EQ(Column(program_, kToken, "apply_status").rfind("申请失败", 0), 0u);
  EXPECT_EQ(run.out.find("not-the-secret"), std::string::npos) << run.out;
  EXPECT_TRUE(godaddy_.CallsOf("PUT").empty());
}

}  // namespace
}  // namespace quillon::testing

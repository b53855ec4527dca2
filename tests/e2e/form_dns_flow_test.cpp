// Issuance through the whole program with the real Pebble and knot, validated through the
// query-style DNS services: ClouDNS and Namecheap stand-ins check every call's credentials and
// publish what they accept into knot, where Pebble looks.
#include <gtest/gtest.h>

#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/cert_service.h"
#include "fakes/cloudns.h"
#include "fakes/knot.h"
#include "fakes/namecheap.h"
#include "fakes/pebble.h"
#include "net/dns_query.h"

namespace quillon::testing {
namespace {

constexpr char kToken[] = "form-dns-token-0000001";

class FormDnsFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.AddOrder(kToken, {"dns.example.test", pebble_.DirectoryUrl(), "2099-12-31 23:59:59"});
    program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url());
    program_.SetEnv("VELA_CA_CERTIFICATES", pebble_.ListenerCaFile().string());
    program_.SetEnv("QUILLON_NAME_SERVERS", knot_.resolver_address());
    // A fatal failure in SetUp keeps the test body from running, so no test applies an order that
    // was never added.
    ASSERT_EQ(program_.Run({"add"}, std::string(kToken) + "\n").exit_status, 0);
  }
  // `apply` with `input` for the set-up; the stored certificate names the domain.
  void ApplyAndExpectACertificate(const std::string& input) {
    const auto run = program_.Run({"apply", kToken}, input);
    // ASSERT returns from this helper only, so a caller still goes on to its own checks after a
    // failed run.
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err << pebble_.Log();
    EXPECT_TRUE(run.out.ends_with("申请证书成功\n")) << run.out;
    EXPECT_EQ(Column(program_, kToken, "apply_status"), "申请成功");
    EXPECT_EQ(IssuedNames(program_, kToken), std::vector<std::string>{"dns.example.test"});
    // Nothing is left in the zone Pebble looked at.
    auto txt = net::DnsQuery("_acme-challenge.dns.example.test.", 16, {knot_.resolver_address()});
    // Must hold before the next line, which reads the answer through `txt`.
    ASSERT_TRUE(txt.has_value()) << txt.error().Message();
    EXPECT_TRUE(txt->answer.empty());
  }

  // Declared before pebble_, whose initializer asks knot_ for its resolver address; members are
  // built in declaration order.
  fakes::Knot knot_{{.zones = {"example.test"}, .wildcard_a = "127.0.0.1"}};
  PebbleServer pebble_{{.dns_server = knot_.resolver_address()}};
  fakes::CertService service_;
  InstalledProgram program_;
};

TEST_F(FormDnsFlow, ApplyThroughCloudns) {
  fakes::CloudnsServer cloudns({.knot = &knot_});
  cloudns.AddZone("example.test");
  program_.SetEnv("QUILLON_ENDPOINT_CLOUDNS", cloudns.Url());
  program_.SetEnv("CLOUDNS_POLLING_INTERVAL", "1");
  ApplyAndExpectACertificate(
      R"({"provider":"cloudns","auth_id":"cloudns-auth-id","auth_password":"cloudns-auth-password"})"
      "\n");
  EXPECT_TRUE(cloudns.Records().empty());
  int adds = 0;
  // Every recorded call must have been accepted, while only the add-record calls are counted, so a
  // record added twice fails the test.
  for (const auto& call : cloudns.Calls()) {
    EXPECT_EQ(call.status, 200) << call.target;
    adds += call.target.starts_with("/dns/add-record.json?") ? 1 : 0;
  }
  EXPECT_EQ(adds, 1);
  EXPECT_EQ(Column(program_, kToken, "apply_status"), "申请成功");
  const std::string log = program_.RunLog();
  EXPECT_NE(log.find("[INFO] [dns.example.test] Sync 3/3 complete"), std::string::npos) << log;
  EXPECT_EQ(log.find("cloudns-auth-password"), std::string::npos);
}

TEST_F(FormDnsFlow, ApplyThroughNamecheapKeepsTheOtherHosts) {
  fakes::NamecheapServer namecheap({.knot = &knot_});
  // These are compared whole after the run, so order, mx_pref and ttl must survive as well as the
  // addresses. Namecheap's setHosts call replaces a domain's entire host list, and a client
  // sending only its challenge record would wipe both entries.
  const std::vector<fakes::NamecheapServer::Host> hosts = {
      {.name = "@", .type = "A", .address = "192.0.2.10", .mx_pref = "10", .ttl = "1800"},
      {.name = "@", .type = "TXT", .address = "v=spf1 -all", .mx_pref = "10", .ttl = "1800"}};
  namecheap.AddDomain("example", "test", hosts);
  program_.SetEnv("QUILLON_ENDPOINT_NAMECHEAP", namecheap.Url());
  program_.SetEnv("QUILLON_ENDPOINT_IPECHO", namecheap.Url());
  program_.SetEnv("NAMECHEAP_POLLING_INTERVAL", "1");
  // The set-up screen offers only the catalogue; the stored configuration may name any provider.
  SetColumns(program_, kToken,
             {{"apply_provider_config",
               R"({"dns.example.test":{"api_key":"nc-api-key-0123456789","api_user":"nc-user",)"
               R"("provider":"namecheap"}})"}});
  // The configuration is already stored, so there is no set-up answer to give on standard input.
  ApplyAndExpectACertificate("");
  EXPECT_EQ(namecheap.Hosts("example", "test"), hosts);
  for (const auto& call : namecheap.Calls()) {
    EXPECT_EQ(call.Param("ClientIp"), "127.0.0.1");
    // The zone example.test has to reach the service split in two, "example" and "test".
    EXPECT_EQ(call.Param("SLD"), "example");
    EXPECT_EQ(call.Param("TLD"), "test");
  }
}

}  // namespace
}  // namespace quillon::testing

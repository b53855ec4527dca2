// The stage of a whole-program issuance through a DNS provider: knot serving example.test, the
// real Pebble validating against it, the certificate service stand-in, and the installed program
// pointed at all three. A test adds its vendor stand-in (publishing into knot_), points the
// program at it and adds its orders.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/program.h"
#include "fakes/cert_service.h"
#include "fakes/knot.h"
#include "fakes/pebble.h"
#include "net/dns_query.h"

namespace quillon::testing {

class DnsIssuanceFlow : public ::testing::Test {
 protected:
  DnsIssuanceFlow() {
    program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url());
    program_.SetEnv("VELA_CA_CERTIFICATES", pebble_.ListenerCaFile().string());
    program_.SetEnv("QUILLON_NAME_SERVERS", knot_.resolver_address());
  }

  // An order `token` for the one name `domain`, fetched into the program with `add`.
  void AddOrder(const std::string& token, const std::string& domain) {
    service_.AddOrder(token, {domain, pebble_.DirectoryUrl(), "2099-12-31 23:59:59"});
    ASSERT_EQ(program_.Run({"add"}, token + "\n").exit_status, 0);
  }

  // The TXT records knot serves at `fqdn` (failing the test when it cannot be asked).
  std::vector<net::DnsRecord> ServedTxt(const std::string& fqdn) const {
    auto txt = net::DnsQuery(fqdn, 16, {knot_.resolver_address()});
    EXPECT_TRUE(txt.has_value()) << txt.error().Message();
    return txt ? txt->answer : std::vector<net::DnsRecord>{};
  }

  fakes::Knot knot_{{.zones = {"example.test"}, .wildcard_a = "127.0.0.1"}};
  PebbleServer pebble_{{.dns_server = knot_.resolver_address()}};
  fakes::CertService service_;
  InstalledProgram program_;
};

}  // namespace quillon::testing

// Provider tests against a real authoritative DNS: one knot instance per test suite serving the
// test zones, the recursive name servers pointed at it (zone discovery and CNAME following ask
// it), and what it serves at a name.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "acme/dns01_lookup.h"
#include "acme/log.h"
#include "fakes/knot.h"
#include "line_capture.h"
#include "log/logger.h"
#include "net/dns_query.h"

namespace quillon::dnsprov::testing {

class KnotZones : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    knot_ = std::make_unique<fakes::Knot>(
        fakes::KnotOptions{.zones = {"example.test", "xn--fiqs8s.test"}, .wildcard_a = ""});
  }
  static void TearDownTestSuite() { knot_.reset(); }
  void SetUp() override {
    saved_servers_ = acme::RecursiveNameservers();
    acme::SetRecursiveNameservers({knot_->resolver_address()});
    acme::ClearZoneCache();
    acme::SetLogWriter(log_);
  }
  void TearDown() override {
    acme::SetLogWriter(nullptr);
    acme::SetRecursiveNameservers(saved_servers_);
    acme::ClearZoneCache();
  }

  // The TXT strings (or CNAME targets) knot serves at `name`, sorted.
  static std::vector<std::string> Served(const std::string& name, uint16_t type = 16) {
    auto answer = net::DnsQuery(name, type, {knot_->resolver_address()});
    std::vector<std::string> values;
    if (!answer) {
      ADD_FAILURE() << answer.error().Message();
      return values;
    }
    for (const auto& record : answer->answer) {
      if (record.type != type || record.fields.empty()) continue;
      std::string value;
      for (const auto& field : record.fields) value += field;
      values.push_back(value);
    }
    std::sort(values.begin(), values.end());
    return values;
  }

  inline static std::unique_ptr<fakes::Knot> knot_;
  // The lines the ACME client's logger writes during the test.
  std::shared_ptr<quillon::testing::LineCapture> log_ =
      std::make_shared<quillon::testing::LineCapture>();
  std::vector<std::string> saved_servers_;
};

}  // namespace quillon::dnsprov::testing

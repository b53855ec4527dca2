// A loopback stand-in for the Baidu AI Cloud DNS API (/v1/dns/zone/{zone}/record): adding,
// listing (marker paging) and deleting records behind the signed front of bce_front.h, answered
// in the service's JSON shapes. Records it accepts are published into knot.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/bce_front.h"
#include "fakes/knot.h"

namespace quillon::fakes {

class BaiduDnsServer {
 public:
  struct Options {
    std::string access_key_id = "bce-test-ak";
    std::string secret_access_key = "bce-test-sk";
    // A listing serves at most this many records per page (the service: 1000).
    int max_keys = 1000;
    Knot* knot = nullptr;  // where accepted records are published; none: kept here only
  };
  struct Record {
    std::string id;
    std::string zone;
    std::string rr;
    std::string type;
    std::string value;
    int ttl = 300;
    std::string description;
  };
  using Call = BceServer::Call;

  explicit BaiduDnsServer(Options options);
  ~BaiduDnsServer();
  BaiduDnsServer(const BaiduDnsServer&) = delete;
  BaiduDnsServer& operator=(const BaiduDnsServer&) = delete;

  // The endpoint for QUILLON_ENDPOINT_BAIDU_DNS.
  std::string Url() const;

  void AddZone(const std::string& name);
  // A record made outside the program (also published); its id.
  std::string AddRecord(const std::string& zone, const std::string& rr, const std::string& type,
                        const std::string& value);

  std::vector<Record> Records() const;
  std::vector<Call> Calls() const;
  // After one DNS-01 challenge: one record was added, one deleted, and none is left.
  ::testing::AssertionResult OneRecordAddedAndRemoved() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  BceServer server_;
};

}  // namespace quillon::fakes

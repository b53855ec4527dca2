// A loopback stand-in for Volcengine DNS (service "dns", version 2018-08-01): ListZones,
// CreateRecord and DeleteRecord behind the signed front of volcengine_front.h, answered in the
// service's JSON shapes. Records it accepts are published into knot.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fakes/knot.h"
#include "fakes/volcengine_front.h"

namespace quillon::fakes {

class VolcengineDnsServer {
 public:
  struct Options {
    std::string access_key_id = "AKLT-volc-test";
    std::string secret_access_key = "volc-test-secret";
    Knot* knot = nullptr;  // where accepted records are published; none: kept here only
  };
  struct Record {
    std::string id;
    int64_t zid = 0;
    std::string host;  // relative to the zone, "@" for the apex
    std::string type;
    std::string value;
    int ttl = 600;
  };
  using Call = VolcengineServer::Call;

  explicit VolcengineDnsServer(Options options);
  ~VolcengineDnsServer();
  VolcengineDnsServer(const VolcengineDnsServer&) = delete;
  VolcengineDnsServer& operator=(const VolcengineDnsServer&) = delete;

  // "127.0.0.1:PORT", for VOLC_HOST (with VOLC_SCHEME "http").
  std::string Host() const;

  // A zone of the account; its ZID. The same name may be added twice.
  int64_t AddZone(const std::string& name);

  std::vector<Record> Records() const;
  std::vector<Call> Calls() const;
  // The Key of every ListZones call, in order.
  std::vector<std::string> ZoneKeys() const;
  // After one DNS-01 challenge: one record was created, one deleted, and none is left.
  ::testing::AssertionResult OneRecordAddedAndRemoved() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  VolcengineServer server_;
};

}  // namespace quillon::fakes

// A loopback stand-in for the DNS records of Tencent Cloud EdgeOne (API 3.0 service "teo",
// version 2022-09-01): DescribeZones, CreateDnsRecord and DeleteDnsRecords behind the signed
// front of tencent_api.h, answered in the service's JSON shapes (paging included). Records it
// accepts are published into a knot instance, so propagation checks see them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fakes/knot.h"
#include "fakes/tencent_api.h"

namespace quillon::fakes {

// Url() is the endpoint for QUILLON_ENDPOINT_TEO; the calls it saw and the request count come
// with the signed front.
class TeoServer : public TencentApiServer {
 public:
  struct Options {
    std::string secret_id = "AKID-teo-test-id";
    std::string secret_key = "teo-test-secret";
    Knot* knot = nullptr;  // where accepted records are published; none: kept here only
  };

  struct Zone {
    std::string id;  // "zone-..."
    std::string name;
  };
  struct Record {
    std::string id;  // "record-..."
    std::string zone_id;
    std::string name;  // the full name, without trailing dot
    std::string type;
    std::string content;
    int64_t ttl = 300;
  };

  explicit TeoServer(Options options);
  ~TeoServer() override;
  TeoServer(const TeoServer&) = delete;
  TeoServer& operator=(const TeoServer&) = delete;

  Zone AddZone(const std::string& name);
  // A record made outside the program (also published); `name` is the full name.
  std::string AddRecord(const std::string& zone_name, const std::string& name,
                        const std::string& type, const std::string& content);

  std::vector<Record> Records() const;
  // After one DNS-01 challenge: one record was created, one deleted, and none is left.
  ::testing::AssertionResult OneRecordAddedAndRemoved() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillon::fakes

// A loopback stand-in for the Huawei Cloud DNS API v2 behind the API Gateway: ListPublicZones,
// ListRecordSetsByZone, CreateRecordSet, ShowRecordSet, UpdateRecordSet and DeleteRecordSet. It
// checks every request's SDK-HMAC-SHA256 signature by recomputing it from the request as received
// (refusals in the gateway's {"error_code","error_msg","request_id"} shape), pages the listings by
// limit and offset, and keeps record sets in a "PENDING_CREATE"/"PENDING_UPDATE" status for a
// configurable number of reads before "ACTIVE". Record sets it accepts are published into knot.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fakes/knot.h"
#include "fakes/loopback_tls.h"

namespace quillon::fakes {

class HuaweiDnsServer {
 public:
  struct Options {
    std::string access_key = "HWTESTACCESSKEY00001";
    std::string secret_key = "huawei-dns-test-secret";
    // The listings serve at most this many rows per page (the service: 500).
    int max_page_size = 500;
    // How many ShowRecordSet reads still see a pending status after a create or an update.
    int pending_reads = 0;
    Knot* knot = nullptr;  // where accepted records are published; none: kept here only
  };

  struct Zone {
    std::string id;
    std::string name;  // with the trailing dot
  };
  struct RecordSet {
    std::string id;
    std::string zone_id;
    std::string name;  // with the trailing dot
    std::string type;
    std::string description;
    int ttl = 300;
    std::vector<std::string> records;  // as sent (TXT values quoted)
    std::string status;
  };
  // One request as the stand-in saw it, well signed or not.
  struct Call {
    std::string operation;  // "ListPublicZones", ...; "" when no route matched
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
    std::string body;
    int status = 0;          // what the stand-in answered
    std::string error_code;  // "APIGW.0301", "DNS.0312", ...; empty on success

    std::string Query(const std::string& name) const;  // "" when absent
  };

  explicit HuaweiDnsServer(Options options);
  ~HuaweiDnsServer();
  HuaweiDnsServer(const HuaweiDnsServer&) = delete;
  HuaweiDnsServer& operator=(const HuaweiDnsServer&) = delete;

  // Scheme, host and port, for QUILLON_ENDPOINT_HUAWEI_DNS.
  std::string Url() const;

  // A public zone of the account ("example.test" or "example.test.").
  Zone AddZone(const std::string& name);
  // A record set made outside the program (also published); its id. ACTIVE at once.
  std::string AddRecordSet(const std::string& zone_id, const std::string& name,
                           const std::string& type, const std::vector<std::string>& records);

  std::vector<RecordSet> RecordSets() const;
  std::vector<Call> Calls() const;
  // The operations of the well-signed calls, in order.
  std::vector<std::string> Operations() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  testing::LoopbackServer server_;
};

}  // namespace quillon::fakes

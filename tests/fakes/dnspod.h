// A loopback stand-in for Tencent Cloud DNSPod (API 3.0, version 2021-03-23): DescribeDomainList,
// CreateRecord, DescribeRecordList and DeleteRecord behind the signed front of tencent_api.h,
// answered in the service's JSON shapes (paging included). Records of the default line that it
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

// Url() is the endpoint for QUILLON_ENDPOINT_DNSPOD; the calls it saw and the request count come
// with the signed front.
class DnspodServer : public TencentApiServer {
 public:
  struct Options {
    std::string secret_id = "AKID-dnspod-test-id";
    std::string secret_key = "dnspod-test-secret";
    // DescribeDomainList serves at most this many rows per request (the service: Limit 3000).
    int max_page_size = 3000;
    Knot* knot = nullptr;  // where accepted records are published; none: kept here only
  };

  struct Domain {
    int64_t id = 0;
    std::string name;      // as the account shows it (may be Unicode)
    std::string punycode;  // its ASCII form
  };
  struct Record {
    int64_t id = 0;
    int64_t domain_id = 0;
    std::string name;  // the host record relative to the domain ("@" for the domain itself)
    std::string type;
    std::string line;
    std::string value;
    int64_t ttl = 600;
  };

  explicit DnspodServer(Options options);
  ~DnspodServer() override;
  DnspodServer(const DnspodServer&) = delete;
  DnspodServer& operator=(const DnspodServer&) = delete;

  // A domain of the account; `punycode` defaults to the name.
  Domain AddDomain(const std::string& name, const std::string& punycode = "");
  // A record made outside the program (published when on the default line).
  int64_t AddRecord(const std::string& domain, const std::string& name, const std::string& type,
                    const std::string& value, const std::string& line = "默认");

  std::vector<Record> Records() const;
  // After one DNS-01 challenge: one record was created, one deleted, and none is left.
  ::testing::AssertionResult OneRecordAddedAndRemoved() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillon::fakes

// A loopback stand-in for the Alidns API (2015-01-09): DescribeDomains, AddDomainRecord,
// DescribeDomainRecords and DeleteDomainRecord behind the signed RPC front of aliyun_rpc.h,
// answered in the service's JSON shapes. Records it accepts are published into a knot instance,
// so propagation checks see them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/aliyun_rpc.h"
#include "fakes/knot.h"

namespace quillon::fakes {

class AlidnsServer {
 public:
  struct Options {
    std::string access_key_id = "LTAI-test-id";
    std::string access_key_secret = "alidns-test-secret";
    // DescribeDomains serves at most this many rows per page (the service: 100).
    int max_page_size = 100;
    Knot* knot = nullptr;  // where accepted records are published; none: kept here only
  };

  struct Domain {
    std::string id;
    std::string name;       // as the account shows it (may be Unicode)
    std::string puny_code;  // its ASCII form
  };
  struct Record {
    std::string id;
    std::string domain;  // DomainName
    std::string rr;
    std::string type;
    std::string value;
    int ttl = 600;
  };
  using Call = AliyunRpcServer::Call;

  explicit AlidnsServer(Options options);
  ~AlidnsServer();
  AlidnsServer(const AlidnsServer&) = delete;
  AlidnsServer& operator=(const AlidnsServer&) = delete;

  // The endpoint for QUILLON_ENDPOINT_ALIDNS.
  std::string Url() const;

  // A domain of the account; `puny_code` defaults to the name.
  Domain AddDomain(const std::string& name, const std::string& puny_code = "");
  // A record made outside the program (also published).
  std::string AddRecord(const std::string& domain, const std::string& rr, const std::string& type,
                        const std::string& value);

  std::vector<Record> Records() const;
  std::vector<Call> Calls() const;
  // Names of the actions called, in order.
  std::vector<std::string> Actions() const;
  // After one DNS-01 challenge: one record was added, one deleted, and none is left.
  ::testing::AssertionResult OneRecordAddedAndRemoved() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  AliyunRpcServer server_;
};

}  // namespace quillon::fakes

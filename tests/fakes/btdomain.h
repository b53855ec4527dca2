// A loopback stand-in for the BT domain DNS API: JSON bodies signed with HMAC-SHA256 over
// account, time, method, path and the exact body, checked the way the service checks them, and
// answered with {status, msg, data}. Records it accepts are published into knot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fakes/knot.h"
#include "fakes/loopback_tls.h"

namespace quillon::fakes {

class BtDomainServer {
 public:
  struct Options {
    std::string account_id = "bt-account-7";
    std::string access_key = "bt-access-key";
    std::string secret_key = "bt-secret-key";
    Knot* knot = nullptr;
  };
  struct Record {
    int64_t id = 0;
    int64_t domain_id = 0;
    std::string record;  // relative to the domain
    std::string type;
    std::string value;
  };
  struct Call {
    std::string path;
    std::string body;  // as received
    bool signature_ok = false;
  };

  explicit BtDomainServer(Options options);
  ~BtDomainServer();
  BtDomainServer(const BtDomainServer&) = delete;
  BtDomainServer& operator=(const BtDomainServer&) = delete;

  // "http://127.0.0.1:PORT" (the base URL to configure).
  std::string Url() const;

  // A domain of the account (the listing keeps this order); its local_id.
  int64_t AddDomain(const std::string& full_domain, int64_t domain_type = 1);
  // A record made outside the program (also published); its record_id.
  int64_t AddRecord(int64_t domain_id, const std::string& record, const std::string& type,
                    const std::string& value);

  std::vector<Record> Records() const;
  std::vector<Call> Calls() const;
  std::vector<std::string> Paths() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  testing::LoopbackServer server_;
};

}  // namespace quillon::fakes

// A loopback stand-in for the ClouDNS API (base path /dns/): zone info, adding, listing and
// deleting records, and the name servers' update status. Every call must carry the account's
// auth-id and auth-password in its query and no body; answers follow the service's shapes
// (failures as status 200 {"status":"Failed",...}). Records it accepts are published into knot.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fakes/knot.h"
#include "fakes/loopback_tls.h"
#include "fakes/param_call.h"

namespace quillon::fakes {

class CloudnsServer {
 public:
  struct Options {
    std::string auth_id = "cloudns-auth-id";
    std::string auth_password = "cloudns-auth-password";
    int name_servers = 3;
    // After each change, this many update-status polls show one name server still behind.
    int polls_behind = 1;
    Knot* knot = nullptr;
  };
  struct Record {
    std::string id{};
    std::string zone{};
    std::string host{};
    std::string type{};
    std::string record{};
    int ttl = 0;
  };

  explicit CloudnsServer(Options options);
  ~CloudnsServer();
  CloudnsServer(const CloudnsServer&) = delete;
  CloudnsServer& operator=(const CloudnsServer&) = delete;

  // Scheme, host and port, for QUILLON_ENDPOINT_CLOUDNS.
  std::string Url() const;

  void AddZone(const std::string& name);
  // A record made outside the program (published too); its ID.
  std::string AddRecord(const Record& record);
  // update-status.json answers with an empty list from now on.
  void ReportNoNameservers();

  std::vector<Record> Records() const;
  std::vector<ParamCall> Calls() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  testing::LoopbackServer server_;
};

}  // namespace quillon::fakes

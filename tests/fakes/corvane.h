// A loopback stand-in for the corvane ("NimbraDNS") API: GET api/dns/add-domain-record.json and
// api/dns/delete-domain-record.json, each checked for auth-userid and api-key in the query, a
// JSON Accept header and a User-Agent. Success {RequestId, Id}; failures {RequestId, error} with
// 4xx. Accepted records are published into knot.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fakes/knot.h"
#include "fakes/loopback_tls.h"
#include "fakes/param_call.h"

namespace quillon::fakes {

class CorvaneServer {
 public:
  struct Options {
    std::string auth_user_id = "corvane-user";
    std::string api_key = "corvane-api-key";
    std::vector<std::string> zones = {"example.test"};
    Knot* knot = nullptr;
  };
  struct Record {
    std::string id{};
    std::string zone{};
    std::string host{};
    std::string type{};
    std::string value{};
    int ttl = 0;
  };

  explicit CorvaneServer(Options options);
  ~CorvaneServer();
  CorvaneServer(const CorvaneServer&) = delete;
  CorvaneServer& operator=(const CorvaneServer&) = delete;

  // Scheme, host and port, for QUILLON_ENDPOINT_CORVANE.
  std::string Url() const;

  std::vector<Record> Records() const;
  std::vector<ParamCall> Calls() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  testing::LoopbackServer server_;
};

}  // namespace quillon::fakes

// The shared front of the Volcengine OpenAPI stand-ins (DNS, and the CDN and DCDN of later
// targets): checks an HMAC-SHA256 request the way the gateway does (Action and Version, access
// key, credential scope, X-Date, host and x-date signed, signature recomputed from the request as
// received), hands the action's JSON body to its handler and answers in the envelope
// {"ResponseMetadata":{...},"Result":...}, refusals with ResponseMetadata.Error and a 4xx status.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "fakes/loopback_tls.h"

namespace quillon::fakes {

class VolcengineServer {
 public:
  struct Options {
    std::string service;  // of the credential scope, e.g. "dns"
    std::string version;  // the service's API version, e.g. "2018-08-01"
    std::string access_key_id;
    std::string secret_access_key;
  };
  struct Refusal {
    int status = 400;
    std::string code{};
    std::string message{};
  };
  // The answer's Result (null: none), or a refusal.
  using Answer = std::variant<nlohmann::json, Refusal>;
  using Action = std::function<Answer(const nlohmann::json& body)>;

  // Every request as the stand-in saw it, refused ones included.
  struct Call {
    std::string method;
    std::string action;
    std::string region;  // of the credential scope
    nlohmann::json body;
    std::string error_code;  // empty when it succeeded
  };

  explicit VolcengineServer(Options options);
  ~VolcengineServer();
  VolcengineServer(const VolcengineServer&) = delete;
  VolcengineServer& operator=(const VolcengineServer&) = delete;

  // Register every action, then Start. Handlers run one at a time.
  void On(const std::string& action, Action handler);
  void Start();

  // "127.0.0.1:PORT", for VOLC_HOST (with VOLC_SCHEME "http").
  std::string Host() const;
  std::vector<Call> Calls() const;

 private:
  Options options_;
  mutable std::mutex mutex_;
  std::map<std::string, Action> actions_;
  std::vector<Call> calls_;
  testing::LoopbackServer server_;
};

}  // namespace quillon::fakes

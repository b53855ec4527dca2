// The shared front of the Tencent Cloud API 3.0 stand-ins (DNSPod, EdgeOne): checks a
// TC3-HMAC-SHA256 request the way the service does (common headers, timestamp window, SecretId,
// credential scope, signed headers, signature recomputed from the request as received), checks
// the JSON payload against the action's parameter list, and hands the action to the product's
// handler. Answers carry the service's shape: {"Response":{...,"RequestId"}}, refusals
// {"Response":{"Error":{"Code","Message"},"RequestId"}} with status 200.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "fakes/loopback_tls.h"

namespace quillon::fakes {

class TencentApiServer {
 public:
  struct Options {
    std::string service;  // the credential-scope name, e.g. "dnspod"
    std::string version;  // e.g. "2021-03-23"
    std::string secret_id;
    std::string secret_key;
  };
  struct Refusal {
    std::string code{};
    std::string message{};
  };
  // A body sent as it stands (status 200 unless set), for answers the service should not give.
  struct Raw {
    std::string body{};
    int status = 200;
  };
  // The answer's members (the RequestId is added), a refusal, or a raw body.
  using Answer = std::variant<nlohmann::json, Refusal, Raw>;
  using Action = std::function<Answer(const nlohmann::json& params)>;

  // The JSON type a parameter must have.
  enum class Kind { kString, kInteger, kBoolean, kStringArray, kAny };
  struct Parameter {
    std::string name;
    Kind kind = Kind::kString;
    bool required = false;
  };

  // One request that passed the signature checks, as the stand-in saw it.
  struct Call {
    std::string action;
    nlohmann::json params;
    std::string region;      // X-TC-Region ("" when absent)
    std::string language;    // X-TC-Language
    std::string error_code;  // empty when the action succeeded
  };

  explicit TencentApiServer(Options options);
  virtual ~TencentApiServer();
  TencentApiServer(const TencentApiServer&) = delete;
  TencentApiServer& operator=(const TencentApiServer&) = delete;

  // Register every action with its documented parameters, then Start. Handlers run one at a
  // time; a parameter the action does not know is refused, as the service does.
  void On(const std::string& action, std::vector<Parameter> parameters, Action handler);
  // The same for a member of a product's state, run under the state's `mutex`.
  template <typename State>
  void On(const std::string& action, std::vector<Parameter> parameters, State* state,
          Answer (State::*handler)(const nlohmann::json&)) {
    On(action, std::move(parameters), [state, handler](const nlohmann::json& params) {
      std::lock_guard lock(state->mutex);
      return (state->*handler)(params);
    });
  }
  void Start();
  // Stops serving. A product stand-in calls it first in its destructor, before its state goes.
  void Stop();

  // The endpoint to configure ("http://127.0.0.1:PORT").
  std::string Url() const;
  std::vector<Call> Calls() const;
  // Names of the actions called, in order.
  std::vector<std::string> Actions() const;
  // Every request that reached the stand-in, refused ones included.
  int RequestCount() const;
  // After one DNS-01 challenge: `create` called once, `remove` once, `left` records remain.
  ::testing::AssertionResult OneRecordAddedAndRemoved(const std::string& create,
                                                      const std::string& remove,
                                                      std::size_t left) const;

  // A payload member as text or integer; the fallback when it is missing or of another type.
  static std::string Text(const nlohmann::json& params, const char* name);
  static int64_t Int(const nlohmann::json& params, const char* name, int64_t fallback);

 private:
  struct Registered {
    std::vector<Parameter> parameters;
    Action handler;
  };

  Options options_;
  mutable std::mutex mutex_;
  std::map<std::string, Registered> actions_;
  std::vector<Call> calls_;
  int requests_ = 0;
  testing::LoopbackServer server_;
};

}  // namespace quillon::fakes

// The shared front of the Alibaba Cloud RPC stand-ins (Alidns, CDN, DCDN, ESA, WAF): checks an
// ACS3-HMAC-SHA256 request the way the service does (access key, signed headers, body hash, date,
// nonce, signature recomputed from the request as received), collects the parameters from the
// query and a form body, and hands the action to the product's handler. Answers and refusals
// carry the service's JSON shape ({"RequestId", ...} and {"Code","Message","HostId",...}).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fakes/loopback_tls.h"

namespace quillon::fakes {

class AliyunRpcServer {
 public:
  struct Options {
    std::string version;  // the product's API version, e.g. "2015-01-09"
    std::string host_id;  // the product host named in refusals, e.g. "alidns.aliyuncs.com"
    std::string access_key_id;
    std::string access_key_secret;
  };
  using Params = std::map<std::string, std::string>;
  struct Refusal {
    int status = 400;
    std::string code{};
    std::string message{};
  };
  // The answer's members (the RequestId is added), or a refusal.
  using Answer = std::variant<nlohmann::json, Refusal>;
  using Action = std::function<Answer(const Params& params)>;

  // One request as the stand-in saw it; only well-signed requests reach an action.
  struct Call {
    std::string action;
    Params params;
    std::string error_code;  // empty when the action succeeded
    Params query{};          // the parameters that came in the query string
  };

  explicit AliyunRpcServer(Options options);
  ~AliyunRpcServer();
  AliyunRpcServer(const AliyunRpcServer&) = delete;
  AliyunRpcServer& operator=(const AliyunRpcServer&) = delete;

  // Register every action, then Start. Handlers run one at a time.
  void On(const std::string& action, Action handler);
  void Start();

  // The endpoint to configure ("http://127.0.0.1:PORT").
  std::string Url() const;
  std::vector<Call> Calls() const;
  // The next well-signed request of `action` (of any action when empty) is answered with
  // `answer` instead of reaching its handler.
  void AnswerNext(const std::string& action, Answer answer);
  void RefuseNext(Refusal refusal) { AnswerNext("", std::move(refusal)); }

  // "The input parameter "<name>" that is mandatory is missing." as the service words it.
  static Refusal Missing(const std::string& name);

 private:
  Options options_;
  mutable std::mutex mutex_;
  std::map<std::string, Action> actions_;
  std::vector<Call> calls_;
  std::vector<std::string> nonces_;
  std::optional<std::pair<std::string, Answer>> answer_next_;
  testing::LoopbackServer server_;
};

}  // namespace quillon::fakes

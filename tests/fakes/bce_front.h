// The shared front of the Baidu AI Cloud stand-ins (DNS, and the CDN of later targets): checks a
// bce-auth-v1 request the way the service does (access key, timestamp within its expiration, host
// signed, body digest, signature recomputed from the request as received), hands well-signed
// requests to the route that matches method and path, and answers in the service's shapes: the
// route's JSON (or no body), or {"requestId","code","message"} with a 4xx/5xx status.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "fakes/loopback_tls.h"

namespace quillon::fakes {

class BceServer {
 public:
  struct Options {
    std::string access_key_id;
    std::string secret_access_key;
  };
  using Query = std::map<std::string, std::string>;
  struct Request {
    std::vector<std::string> captures;  // the path pattern's groups, decoded
    Query query;
    nlohmann::json body;  // null without a body
  };
  struct Refusal {
    int status = 400;
    std::string code{};
    std::string message{};
  };
  // The answer's body (null: none), or a refusal.
  using Answer = std::variant<nlohmann::json, Refusal>;
  using Route = std::function<Answer(const Request& request)>;

  // Every request as the stand-in saw it, refused ones included.
  struct Call {
    std::string method;
    std::string path;  // decoded
    Query query;
    nlohmann::json body;
    std::string error_code;  // empty when it succeeded
  };

  explicit BceServer(Options options);
  ~BceServer();
  BceServer(const BceServer&) = delete;
  BceServer& operator=(const BceServer&) = delete;

  // Register every route, then Start. `path` is a regular expression matched against the whole
  // decoded path. Routes run one at a time.
  void On(const std::string& method, const std::string& path, Route route);
  void Start();

  // "http://127.0.0.1:PORT", the endpoint to configure.
  std::string Url() const;
  std::vector<Call> Calls() const;

 private:
  struct Entry {
    std::string method;
    std::regex path;
    Route route;
  };

  Options options_;
  mutable std::mutex mutex_;
  std::vector<Entry> routes_;
  std::vector<Call> calls_;
  testing::LoopbackServer server_;
};

}  // namespace quillon::fakes

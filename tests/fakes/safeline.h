// A loopback stand-in for a SafeLine WAF's open API (plain or HTTPS): every call must carry the
// API token in X-SLCE-API-TOKEN; answers are {"data": ..., "err": ..., "msg": ...} with an empty
// msg on success. It keeps the protected applications, the certificate store and the certificate
// of the management interface, so tests can see the outcome.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fakes/loopback_tls.h"
#include "fakes/raw_http.h"

namespace quillon::fakes {

class SafeLineServer {
 public:
  struct Options {
    std::string api_token = "safeline-api-token";
    std::optional<testing::TestPki> tls{};
  };
  struct Call {
    std::string method;
    std::string target;                        // path and query as received
    std::map<std::string, std::string> query;  // decoded
    std::string content_type;
    std::string user_agent;
    nlohmann::json body;  // decoded; null when it was no JSON
    bool token_ok = false;
  };
  struct Certificate {
    std::string crt;
    std::string key;
  };

  SafeLineServer();
  explicit SafeLineServer(Options options);
  ~SafeLineServer();
  SafeLineServer(const SafeLineServer&) = delete;
  SafeLineServer& operator=(const SafeLineServer&) = delete;

  std::string Url(const std::string& path = "/") const;

  // A protected application (listed in this order); cert_id 0 means it has no certificate. A
  // certificate id given here is put in the store with an old pair.
  void AddApp(int64_t id, const std::string& comment, int64_t cert_id);
  // The answer for `method` and `path` instead of the WAF's own, after the token check.
  void SetAnswer(const std::string& method, const std::string& path, RawResponse answer);

  std::vector<Call> Calls() const;
  std::map<int64_t, Certificate> Store() const;
  int64_t SystemCertId() const;  // 0 until one is set

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::unique_ptr<RawHttpServer> server_;
};

}  // namespace quillon::fakes

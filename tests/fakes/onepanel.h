// A loopback stand-in for a 1Panel server's JSON API, either generation: v1 under "/api/v1/",
// v2 under "/api/v2/" with its settings under "/api/v2/core/". Every call must carry
// 1Panel-Timestamp within the panel's validity window and 1Panel-Token, the MD5 of "1panel", the
// API key and that timestamp, recomputed here from the headers as received. Answers are
// {"code": ..., "message": ..., "data": ...}; bodies are checked as the panel validates them.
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

class OnePanelServer {
 public:
  struct Options {
    std::string api_key = "1panel-api-key";
    int generation = 1;  // 1 or 2
    std::optional<testing::TestPki> tls{};
    int64_t window_seconds = 300;  // how far 1Panel-Timestamp may be from the panel's clock
  };
  struct Call {
    std::string method;
    std::string target;  // path as received
    std::string content_type;
    std::string user_agent;
    nlohmann::json body;  // decoded; null when it was no JSON
    bool token_ok = false;
  };
  struct Certificate {
    std::string cert;
    std::string key;
  };

  OnePanelServer();
  explicit OnePanelServer(Options options);
  ~OnePanelServer();
  OnePanelServer(const OnePanelServer&) = delete;
  OnePanelServer& operator=(const OnePanelServer&) = delete;

  std::string Url(const std::string& path = "/") const;

  // A website whose HTTPS query answers `https` as its data (members left out stay out).
  void AddSite(int64_t id, nlohmann::json https);
  // The answer for `method` and `path` (e.g. "GET", "/api/v1/websites/3/https") instead of the
  // panel's own, after the token check.
  void SetAnswer(const std::string& method, const std::string& path, RawResponse answer);

  std::vector<Call> Calls() const;
  // The settings a website was last written with (its update body), by id.
  std::map<int64_t, nlohmann::json> SiteUpdates() const;
  std::optional<Certificate> PanelCertificate() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::unique_ptr<RawHttpServer> server_;
};

}  // namespace quillon::fakes

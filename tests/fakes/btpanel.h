// A loopback stand-in for a BT panel's HTTP API (plain or HTTPS): form POSTs signed with
// request_time and request_token (MD5 of the time and the MD5 of the API key), checked against the
// panel's key and clock, answered in the panel's JSON shapes. It keeps the certificate store, the
// sites and what was installed where, so tests can see the outcome.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/loopback_tls.h"

namespace quillon::fakes {

class BtPanelServer {
 public:
  struct Options {
    std::string api_key = "bt-panel-api-key";
    std::optional<testing::TestPki> tls{};  // HTTPS with this PKI's leaf when set
  };
  struct Call {
    std::string target;  // path and query as received
    std::string content_type;
    std::string user_agent;
    std::string body;                         // as received
    std::map<std::string, std::string> form;  // decoded
    bool token_ok = false;
  };
  // What a site (or the panel itself, under the name "panel") ended up with.
  struct Installed {
    std::string key;
    std::string cert;
  };

  BtPanelServer();
  explicit BtPanelServer(Options options);
  ~BtPanelServer();
  BtPanelServer(const BtPanelServer&) = delete;
  BtPanelServer& operator=(const BtPanelServer&) = delete;

  // "http://127.0.0.1:PORT/" (or https) followed by `path`.
  std::string Url(const std::string& path = "/") const;

  // A site of the panel's list (the listing keeps this order; names may repeat).
  void AddSite(int64_t id, const std::string& name);
  // The body served for `target` (path and query, e.g. "/config?action=SetPanelSSL") instead of
  // the panel's own answer, after the signature check.
  void SetAnswer(const std::string& target, std::string body);

  std::vector<Call> Calls() const;
  // By site name, or by "site-id:<id>" for the Windows call, or "panel".
  std::map<std::string, Installed> InstalledOn() const;
  // The certificate store: ssl_hash -> pair.
  std::map<std::string, Installed> Store() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::unique_ptr<testing::LoopbackServer> server_;
};

}  // namespace quillon::fakes

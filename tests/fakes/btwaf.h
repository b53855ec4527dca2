// A loopback stand-in for a BT WAF's HTTP API (plain or HTTPS): JSON POSTs signed in the headers
// waf_request_time and waf_request_token (MD5 of the time and the MD5 of the API key), checked
// against the WAF's key and clock, answered as {"code": ..., "res": ...}. It keeps the protected
// sites and what each was switched to, so tests can see the outcome.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/loopback_tls.h"

namespace quillon::fakes {

class BtWafServer {
 public:
  struct Options {
    std::string api_key = "bt-waf-api-key";
    std::optional<testing::TestPki> tls{};
  };
  struct Call {
    std::string target;  // path and query as received
    std::string content_type;
    std::string user_agent;
    std::string body;  // as received
    bool token_ok = false;
  };
  // What modify_site switched a site to.
  struct Https {
    std::vector<std::string> ports;
    std::string full_chain;
    std::string private_key;
  };

  BtWafServer();
  explicit BtWafServer(Options options);
  ~BtWafServer();
  BtWafServer(const BtWafServer&) = delete;
  BtWafServer& operator=(const BtWafServer&) = delete;

  std::string Url(const std::string& path = "/") const;

  // A protected site; the list keeps this order and names may repeat.
  void AddSite(const std::string& site_id, const std::string& site_name);
  // The body served for `path` instead of the WAF's own answer, after the signature check.
  void SetAnswer(const std::string& path, std::string body);

  std::vector<Call> Calls() const;
  std::map<std::string, Https> HttpsBySiteId() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::unique_ptr<testing::LoopbackServer> server_;
};

}  // namespace quillon::fakes

// A loopback stand-in ACME server (plain HTTP) for what Pebble will not do: scripted problems,
// alternate chains, odd authorization states. Like a real server it verifies every JWS (with
// the embedded jwk for newAccount, else the key of the "kid" account), accepts each nonce once,
// insists that the protected "url" equals the request URL, and issues certificates from the
// CSR it receives (leaf, intermediate, root).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillon::testing {

class LoopbackServer;

class AcmeStub {
 public:
  struct Request {
    std::string method{};  // "POST", "GET", "HEAD"
    std::string path{};
    std::string user_agent{};
    nlohmann::json header{};                     // the JWS protected header (POST)
    std::string payload{};                       // decoded payload; empty for POST-as-GET
    std::string account_url{};                   // the "kid", or the new account's URL
    std::chrono::steady_clock::time_point at{};  // when it arrived
  };
  struct Reply {
    int status = 200;
    std::string body{};
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers{};
  };

  // Behaviour switches; change them before the client runs.
  struct Options {
    bool renewal_info = false;            // advertise a renewalInfo endpoint
    bool conflict_on_existing = false;    // 409 (with Location) for a key that has an account
    bool reject_all_nonces = false;       // every signed POST gets badNonce
    bool finalize_valid = false;          // finalize answers "valid" at once
    bool alternate_chain = false;         // Link rel="alternate" to a chain under another root
    std::string retry_after;              // sent with challenge answers when not empty
    std::size_t certificate_padding = 0;  // bytes of PEM-neutral text appended to downloads
    // Initial status of the authorization of an identifier value ("pending" when absent).
    std::map<std::string, std::string> authz_status;
    // What validation makes of the authorization of an identifier value: "valid" (default),
    // "invalid" (with a problem on the challenge), "invalid-bare" (no problem), or any status.
    std::map<std::string, std::string> outcome;
    // Polls of an authorization that still answer "pending" after its challenge was posted.
    int pending_polls = 0;
    // How long validation takes: an authorization answers "pending" for this long after its
    // challenge was posted (before the pending polls above are counted).
    std::chrono::milliseconds validation_time{0};
    // The token every challenge of an identifier value carries (a random one when absent), e.g. a
    // custom-record token "?name=...&type=...&value=...".
    std::map<std::string, std::string> tokens;
    // Validity of the certificates issued through orders.
    int leaf_days = 90;
    // renewalInfo answers: the window (RFC 3339 start and end) of a certificate identifier, else
    // the default window; Retry-After and "explanationURL" when not empty.
    std::pair<std::string, std::string> renewal_window{"2030-01-01T00:00:00Z",
                                                       "2030-01-02T00:00:00Z"};
    std::map<std::string, std::pair<std::string, std::string>> renewal_windows;
    std::string renewal_retry_after;
    std::string explanation_url;
    // Advertised as renewalInfo in place of the stub's own endpoint (a server that fails).
    std::string renewal_info_url;
    // New orders that carry "replaces" get this problem: "alreadyReplaced" (409) or "malformed"
    // (400, its detail naming the field); empty: "replaces" is taken.
    std::string refuse_replaces;
  };

  // A key and chain as the stub issues them (leaf, intermediate, root), for `names` and the given
  // validity, with the leaf's RFC 9773 identifier worked out from the intermediate's subject key
  // identifier and the leaf's serial number.
  struct Issued {
    std::string key;    // PEM
    std::string chain;  // PEM
    std::string cert_id;
  };
  Issued IssueDirect(const std::vector<std::string>& names,
                     std::chrono::system_clock::time_point not_before,
                     std::chrono::system_clock::time_point not_after);
  // The "replaces" of every new order received, in order ("" for an order without one).
  std::vector<std::string> ReplacesSent() const;

  AcmeStub();
  ~AcmeStub();
  AcmeStub(const AcmeStub&) = delete;
  AcmeStub& operator=(const AcmeStub&) = delete;

  Options& options() { return options_; }
  std::string DirectoryUrl() const;
  std::string Url(const std::string& path) const;

  // Called for each verified request before the stub's own handling; a reply replaces it.
  void SetIntercept(std::function<std::optional<Reply>(const Request&)> intercept);

  // Every request received (also rejected ones), in order.
  std::vector<Request> Requests() const;
  std::vector<Request> RequestsTo(const std::string& path_prefix) const;
  // Subject common name and SANs of the last CSR finalized.
  std::string LastCsrCommonName() const;
  std::vector<std::string> LastCsrNames() const;
  // Common names of the stub's two roots.
  static constexpr char kRootName[] = "Stub Root CA";
  static constexpr char kAlternateRootName[] = "Stub Alternate Root";

  struct State;

 private:
  Reply Handle(const std::string& method, const std::string& path, const std::string& body,
               const std::string& user_agent);
  Reply HandleSigned(Request& request, const std::string& body);
  Reply Route(const Request& request);
  Reply Problem(int status, const std::string& type, const std::string& detail);
  std::string NewNonce();

  Options options_;
  std::function<std::optional<Reply>(const Request&)> intercept_;
  std::unique_ptr<LoopbackServer> server_;
  mutable std::recursive_mutex mutex_;
  std::unique_ptr<State> state_;
};

}  // namespace quillon::testing

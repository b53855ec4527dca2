// The program's one HTTP client. Every caller (certificate service, ACME, vendor APIs, webhooks)
// goes through it; nothing else touches libcurl.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/result.h"

namespace quillon::net {

namespace detail {
struct TrustedRoots;  // parsed extra roots, defined in http_client.cpp
}  // namespace detail

// Response header fields in the order received. Names compare case-insensitively.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  void Add(std::string name, std::string value);

  // The first value of `name`, or "" when there is none.
  std::string Get(std::string_view name) const;
  // Every value of `name` in order (several Link or Set-Cookie fields).
  std::vector<std::string> GetAll(std::string_view name) const;
  bool Has(std::string_view name) const;

  const std::vector<Field>& Fields() const { return fields_; }
  std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
  std::vector<Field>::const_iterator end() const { return fields_.end(); }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }

 private:
  std::vector<Field> fields_;
};

// Every member has an initializer so that designated initializers ({.url = ...}) stay free of
// -Wmissing-field-initializers under g++ 12.
struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  // Sent as given, in order. An empty value is sent as an empty field.
  std::vector<std::pair<std::string, std::string>> headers{};
  // Sent byte for byte when not empty (never with HEAD); POST, PUT and PATCH always carry a
  // Content-Length.
  std::string body{};
  // Overrides HttpClientOptions::timeout for this request (0 = DefaultTimeout()).
  std::optional<std::chrono::milliseconds> timeout{};
};

// Any status is a response, not an error: callers decide what a 4xx or 5xx means.
struct HttpResponse {
  long status = 0;
  Headers headers{};  // of the final response when redirects were followed
  std::string body{};
  std::string effective_url{};  // the URL that answered, after redirects
};

// The request policy every outgoing call gets unless its caller asks otherwise.
inline constexpr std::chrono::seconds kDefaultConnectTimeout{30};
inline constexpr std::chrono::seconds kDefaultTimeout{120};  // QUILLON_HTTP_TIMEOUT overrides it
inline constexpr std::size_t kDefaultMaxResponseBytes = 32u << 20;
inline constexpr int kDefaultMaxRedirects = 5;

// The overall limit of a request that sets none: QUILLON_HTTP_TIMEOUT (whole seconds, 1 to
// 86400) when set and valid, else kDefaultTimeout.
std::chrono::milliseconds DefaultTimeout();

// The longest any request may take, whatever its own limit: QUILLON_HTTP_TIMEOUT_MAX (whole
// seconds, 1 to 86400) when set and valid. Lets an operator bound a run whose vendor clients keep
// limits of minutes.
std::optional<std::chrono::milliseconds> TimeoutCap();

struct HttpClientOptions {
  // Unset: the standard proxy environment variables (http_proxy, https_proxy/HTTPS_PROXY,
  // all_proxy/ALL_PROXY, no_proxy/NO_PROXY). "": never a proxy. Otherwise this proxy URL for
  // every request.
  std::optional<std::string> proxy{};
  bool verify_tls = true;
  // PEM certificates trusted as roots in addition to the system's (or instead of them when
  // use_system_roots is false).
  std::string extra_root_pem{};
  bool use_system_roots = true;
  // When set, the server certificate is verified against this name (or IP address) instead of
  // the URL's host. The SNI sent stays the URL's host.
  std::string tls_server_name{};
  // Whole-request limit, every redirect included; 0 = DefaultTimeout(). A request's own timeout
  // wins.
  std::chrono::milliseconds timeout{0};
  // Limit for establishing each connection (TCP and TLS handshake); 0 = kDefaultConnectTimeout.
  std::chrono::milliseconds connect_timeout{0};
  // Redirects are followed only within the origin: the same host, with the same scheme and port
  // or from http to https on that host (its default port or the same port). A request with a
  // body follows only a 303, as a GET without the body. Any other redirect fails the request
  // with a text that names the target's scheme, host and port (never its path or query), so
  // credentials in headers and bodies never reach another party.
  bool follow_redirects = true;
  int max_redirects = kDefaultMaxRedirects;
  // 0 = kDefaultMaxResponseBytes; a larger body fails the request with "answer larger than ...".
  std::size_t max_response_bytes = 0;
  // Sent as User-Agent unless empty or the request sets its own.
  std::string user_agent{};
};

// Payload of every error Do returns, so that callers can tell a timeout from other failures.
struct RequestError : core::ErrorDetail {
  std::string op{};   // "Get", "Post", ...
  std::string url{};  // the URL in the message (password redacted)
  bool timeout = false;
  bool too_large = false;
  bool redirect_refused = false;  // a redirect the policy does not follow
};

// Each Do uses a fresh connection (no keep-alive between requests). One client may be used from
// several threads at once.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);

  const HttpClientOptions& options() const { return options_; }

  // Errors read `<Op> "<url>": <reason>`, e.g. `Get "https://host/path": Could not resolve
  // host: host`, and carry a RequestError.
  core::Result<HttpResponse> Do(const HttpRequest& request) const;

 private:
  HttpClientOptions options_;
  // Parsed once from extra_root_pem; shared read-only between copies and threads.
  std::shared_ptr<const detail::TrustedRoots> roots_;
};

}  // namespace quillon::net

// The common half of the small JSON REST clients (GoDaddy, Constellix, G-Core, Rainyun,
// Spaceship): a base URL, the headers every request carries (authentication), the transport and
// the service's rules for reading answers. A service client adds only its calls and types:
//
//   RestClient rest(JoinUrl(endpoint, "dns"), {{"Authorization", "APIKey " + token}},
//                   NewTransport(HttpClientOr(http, 10s)), {.service_error = DecodeError});
//   auto zone = rest.CallAs<Zone>("GET", "v2/zones/" + net::PathEscape(name));
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/time.h"
#include "dnsprov/api_client.h"
#include "dnsprov/json_request.h"
#include "net/http_client.h"

namespace quillon::dnsprov {

// The settings' client, or, when there is none, a client whose overall request timeout is the
// service client's built-in default.
std::shared_ptr<const net::HttpClient> HttpClientOr(std::shared_ptr<const net::HttpClient> http,
                                                    core::Duration default_timeout);

class RestClient {
 public:
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  RestClient(std::string base_url, HeaderList headers, std::shared_ptr<const Transport> transport,
             ResponseRules rules = {});

  // A request to `path` (relative to the base URL, query included) with the JSON conventions and
  // the client's headers; a header the request already has (Accept, Content-Type) is not doubled.
  core::Result<net::HttpRequest> NewRequest(std::string_view method, std::string_view path) const;
  template <typename T>
  core::Result<net::HttpRequest> NewRequest(std::string_view method, std::string_view path,
                                            const T& payload) const {
    return WithHeaders(NewJsonRequest(method, JoinUrl(base_url_, path), payload));
  }

  // The answer's JSON (null for an empty body) or the error the rules make of it.
  core::Result<core::Json> Send(core::Result<net::HttpRequest> request) const;
  // The same for calls whose answer carries nothing the caller needs.
  core::Status SendOnly(core::Result<net::HttpRequest> request) const;
  // Send converted to T; a conversion failure is the decoding failure kind.
  template <typename T>
  core::Result<T> SendAs(core::Result<net::HttpRequest> request) const {
    if (!request) return core::Fail(request.error());
    return api_.SendAs<T>(*request, rules_);
  }

  const std::string& base_url() const { return base_url_; }

 private:
  core::Result<net::HttpRequest> WithHeaders(core::Result<net::HttpRequest> request) const;

  std::string base_url_;
  HeaderList headers_;
  ApiClient api_;
  ResponseRules rules_;
};

}  // namespace quillon::dnsprov

/*
 * Builds requests against a base URL with fixed headers and sends them under the service's
 * response rules. Requests travel as Results: a failure while building one passes through
 * WithHeaders untouched and comes out of Send, so callers can nest NewRequest inside a send call
 * and check for errors once.
 */
#include "dnsprov/rest_client.h"

#include <algorithm>
#include <chrono>

#include "core/ascii.h"

namespace quillon::dnsprov {

std::shared_ptr<const net::HttpClient> HttpClientOr(std::shared_ptr<const net::HttpClient> http,
                                                    core::Duration default_timeout) {
  // A given client is returned unchanged, its own timeout included; the default is used only for a
  // client created here.
  if (http) return http;
  net::HttpClientOptions options;
  options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(default_timeout);
  return std::make_shared<const net::HttpClient>(std::move(options));
}

RestClient::RestClient(std::string base_url, HeaderList headers,
                       std::shared_ptr<const Transport> transport, ResponseRules rules)
    : base_url_(std::move(base_url)),
      headers_(std::move(headers)),
      api_(std::move(transport)),
      rules_(std::move(rules)) {}

core::Result<net::HttpRequest> RestClient::NewRequest(std::string_view method,
                                                      std::string_view path) const {
  return WithHeaders(NewJsonRequest(method, JoinUrl(base_url_, path)));
}

core::Result<core::Json> RestClient::Send(core::Result<net::HttpRequest> request) const {
  if (!request) return core::Fail(request.error());
  return api_.SendJson(*request, rules_);
}

core::Status RestClient::SendOnly(core::Result<net::HttpRequest> request) const {
  auto sent = Send(std::move(request));
  if (!sent) return core::Fail(sent.error());
  return {};
}

core::Result<net::HttpRequest> RestClient::WithHeaders(
    core::Result<net::HttpRequest> request) const {
  if (!request) return request;
  for (const auto& header : headers_) {
    // Header names are compared without regard to case, so a request that has "Content-Type" does
    // not also get a "content-type" from the client's list. The request's own value wins.
    const bool present = std::any_of(
        request->headers.begin(), request->headers.end(),
        [&](const auto& existing) { return core::EqualFold(existing.first, header.first); });
    if (!present) request->headers.push_back(header);
  }
  return request;
}

}  // namespace quillon::dnsprov

/*
 * Sends a request through the provider's transport and sorts the outcome into a failed exchange, a
 * refused status, an undecodable body or JSON. Send covers only the exchange; SendJson builds on
 * it and judges the status by the caller's ResponseRules before it reads the body as JSON.
 */
#include "dnsprov/api_client.h"

#include <utility>

namespace quillon::dnsprov {

ApiClient::ApiClient(std::shared_ptr<const Transport> transport)
    : transport_(std::move(transport)) {}

core::Result<net::HttpResponse> ApiClient::Send(const net::HttpRequest& request) const {
  auto response = transport_->Do(request);
  if (!response) return core::Fail(TransportError(request, response.error()));
  return response;
}

core::Result<core::Json> ApiClient::SendJson(const net::HttpRequest& request,
                                             const ResponseRules& rules) const {
  return SendJson(request, rules, nullptr);
}

core::Result<core::Json> ApiClient::SendJson(const net::HttpRequest& request,
                                             const ResponseRules& rules,
                                             net::HttpResponse* response_out) const {
  auto response = Send(request);
  if (!response) return core::Fail(response.error());
  const long status = response->status;
  // only_status outranks only_200, which outranks the 2xx range: with only_status 204, a 200 fails
  // even when only_200 is set.
  const bool ok = rules.only_status != 0 ? status == rules.only_status
                  : rules.only_200       ? status == 200
                                         : status >= 200 && status < 300;
  if (!ok) {
    if (rules.status_error) return core::Fail(rules.status_error(status, Trim(response->body)));
    if (rules.service_error) {
      if (auto body = core::ParseJson(response->body)) {
        if (auto error = rules.service_error(status, *body)) return core::Fail(std::move(*error));
      }
    }
    return core::Fail(UnexpectedStatusError(request, status, response->body));
  }
  core::Json json;
  // White space alone counts as an empty body: `json` stays null instead of failing in the parser.
  if (response->body.find_first_not_of(" \t\r\n") != std::string::npos) {
    auto parsed = core::ParseJson(response->body);
    if (!parsed) {
      return core::Fail(UnmarshalError(request, status, response->body, parsed.error()));
    }
    json = std::move(*parsed);
  }
  // Moved out last, because the error paths above still read the body; SendAs needs it to describe
  // a failed conversion.
  if (response_out != nullptr) *response_out = std::move(*response);
  return json;
}

std::string JoinUrl(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // "base//" and "/path" give "base/path"; an empty path leaves "base/".
  std::string url(base);
  url += '/';
  url += path;
  return url;
}

}  // namespace quillon::dnsprov

/*
 * Builds HTTP requests from lists of parameters, placed either in the URL's query or in a form
 * body. Both builders pass through BaseRequest, so a malformed URL fails before anything is sent.
 */
#include "dnsprov/query_request.h"

#include "core/format.h"
#include "net/url.h"

namespace quillon::dnsprov {
namespace {

core::Result<net::HttpRequest> BaseRequest(std::string_view method, std::string url) {
  // Parsing serves as a check only; the request keeps the URL as it was given.
  if (auto parsed = net::ParseUrl(url); !parsed) {
    return core::Fail(core::Errorf("unable to create request: %w", parsed.error()));
  }
  net::HttpRequest request;
  request.method = std::string(method);
  request.url = std::move(url);
  return request;
}

}  // namespace

core::Result<net::HttpRequest> NewQueryRequest(std::string_view method, std::string_view url,
                                               const Params& params) {
  std::string full(url);
  if (!params.empty()) {
    // "/a" with y=2 becomes "/a?y=2", and "/a?x=1" becomes "/a?x=1&y=2". Without parameters the
    // URL stays unchanged.
    full += full.find('?') == std::string::npos ? '?' : '&';
    full += net::BuildQuery(params);
  }
  return BaseRequest(method, std::move(full));
}

core::Result<net::HttpRequest> NewFormRequest(std::string_view url, const Params& fields) {
  auto request = BaseRequest("POST", std::string(url));
  if (!request) return request;
  request->headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request->body = net::BuildQuery(fields);
  return request;
}

}  // namespace quillon::dnsprov

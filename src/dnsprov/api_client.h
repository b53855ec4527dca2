// The sending half of a hand-written service client: one call sends a request through the
// provider's transport and turns the answer into JSON, a typed record, or one of the shared
// error kinds (http_errors.h). A provider client keeps an ApiClient and writes only its calls:
//
//   auto request = dnsprov::NewJsonRequest("POST", base_ + "/zones/" + id + "/records", record);
//   if (!request) return core::Fail(request.error());
//   request->headers.emplace_back("Authorization", "Bearer " + token_);
//   auto created = api_.SendAs<Record>(*request, {.service_error = DecodeServiceError});
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "dnsprov/debug_dump.h"
#include "dnsprov/http_errors.h"
#include "net/http_client.h"

namespace quillon::dnsprov {

struct ResponseRules {
  // Success is any 2xx status unless only 200 counts.
  bool only_200 = false;
  // When not 0, the one status that counts as success: for services whose documented answer to a
  // call is that status alone (204 without a body), so that a mere 200 proves nothing.
  long only_status = 0;
  // For a failed status whose body is JSON: the service's own error record, or nullopt to fall
  // back to the unexpected-status error.
  std::function<std::optional<core::Error>(long status, const core::Json& body)> service_error{};
  // For a failed status, before any JSON reading: the service's own error made from the body
  // (trimmed; empty or not JSON alike), for services whose error texts cover every body. Wins
  // over service_error.
  std::function<core::Error(long status, std::string_view body)> status_error{};
};

class ApiClient {
 public:
  explicit ApiClient(std::shared_ptr<const Transport> transport);

  // Any status is returned; only a failed exchange is an error (the transport failure kind).
  core::Result<net::HttpResponse> Send(const net::HttpRequest& request) const;

  // The body of a successful response as JSON (null for an empty body); a body that does not
  // decode is the decoding failure kind; a failed status is the service's error or the
  // unexpected-status kind.
  core::Result<core::Json> SendJson(const net::HttpRequest& request,
                                    const ResponseRules& rules = {}) const;

  // SendJson converted to T (through T's from_json); a conversion failure is a decoding failure.
  template <typename T>
  core::Result<T> SendAs(const net::HttpRequest& request, const ResponseRules& rules = {}) const {
    net::HttpResponse response;
    auto json = SendJson(request, rules, &response);
    if (!json) return core::Fail(json.error());
    try {
      return json->template get<T>();
    } catch (const std::exception& e) {
      return core::Fail(
          UnmarshalError(request, response.status, response.body, core::Error(e.what())));
    }
  }

 private:
  core::Result<core::Json> SendJson(const net::HttpRequest& request, const ResponseRules& rules,
                                    net::HttpResponse* response) const;

  std::shared_ptr<const Transport> transport_;
};

// `base` and `path` joined with exactly one "/" between them.
std::string JoinUrl(std::string_view base, std::string_view path);

}  // namespace quillon::dnsprov

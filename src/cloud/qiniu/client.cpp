/*
 * Turns one management call into a signed JSON request and sorts the reply into a JSON object or
 * an error. New validates the endpoint and makes sure there is a transport; Call then serialises
 * the body, has QBoxToken sign the full URL, sends the request and reads the reply. Call changes
 * no member, so calls on one client do not depend on each other.
 */
#include "cloud/qiniu/client.h"

#include <chrono>

#include "cloud/qiniu/auth.h"
#include "cloud/service_error.h"
#include "core/ascii.h"
#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"

namespace quillon::cloud::qiniu {
namespace {

using namespace std::chrono_literals;

constexpr char kProduction[] = "https://api.qiniu.com";
constexpr char kJson[] = "application/json";

// Qiniu words a refusal as {"error": ...}, the certificate API also with a numeric "code".
core::Error RefusalOf(const net::HttpResponse& response, const core::Result<core::Json>& json) {
  // The HTTP status and the trimmed body stand in for the code and message when the reply is not
  // an object or lacks those fields.
  std::string code = std::to_string(response.status);
  std::string message(core::TrimSpace(response.body));
  if (json && json->is_object()) {
    if (const auto it = json->find("code"); it != json->end() && !it->is_null()) {
      // A numeric code is written out as its JSON text, so 400 becomes "400".
      code = it->is_string() ? it->get<std::string>() : core::ToJson(*it);
    }
    if (json->contains("error")) message = core::JsonText(*json, "error");
  }
  return Refusal("", response.status, std::move(code), std::move(message),
                 response.headers.Get("X-Reqid"));
}

}  // namespace

std::string ApiEndpoint() { return core::ServiceEndpoint("QINIU", kProduction); }

core::Result<Client> Client::New(ClientOptions options) {
  auto endpoint = ParseEndpoint(options.endpoint);
  if (!endpoint) return core::Fail(endpoint.error());
  if (!options.http) {
    options.http = std::make_shared<const net::HttpClient>(net::HttpClientOptions{.timeout = 60s});
  }
  return Client(std::move(options), std::move(*endpoint));
}

core::Result<core::Json> Client::Call(std::string_view method, std::string_view path,
                                      const core::Json& body) const {
  net::HttpRequest request{.method = std::string(method),
                           .url = endpoint_.base + std::string(path)};
  request.body = core::ToJson(body);
  // Since the content type is JSON, the token covers the path and query but not the body.
  auto token =
      QBoxToken(options_.access_key, options_.secret_key, request.url, kJson, request.body);
  if (!token) return core::Fail(token.error());
  // An answer that echoes the request must not show the token either.
  core::RegisterSecret(*token);
  request.headers = {{"Content-Type", kJson}, {"Authorization", "QBox " + *token}};

  auto response = options_.http->Do(request);
  if (!response) return core::Fail(response.error());
  // Parsed before the status is looked at, because a refusal takes its code and message from the
  // same JSON.
  auto json = core::ParseJson(response->body);
  if (response->status < 200 || response->status >= 300) {
    return core::Fail(RefusalOf(*response, json));
  }
  // An empty body does not parse as JSON, so this success case has to come before the parse error
  // is reported.
  if (core::TrimSpace(response->body).empty()) return core::Json::object();
  if (!json)
    return core::Fail(core::Errorf("invalid response: %w", cloud::ParseFailure(json.error())));
  if (!json->is_object()) {
    return core::Fail(core::Sprintf("invalid response: %s", core::AnswerExcerpt(response->body)));
  }
  return std::move(*json);
}

}  // namespace quillon::cloud::qiniu

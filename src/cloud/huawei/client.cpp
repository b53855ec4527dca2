/*
 * Sends signed requests to Huawei Cloud and sorts the answers into JSON objects, typed refusals
 * and plain errors. Client::New resolves the endpoint and the transport; Call signs and sends,
 * then ReadAnswer judges the answer and asks ReadRefusal whether an error body is a service
 * record. Each error raised from Call on carries the operation's name, so callers need not add it.
 */
#include "cloud/huawei/client.h"

#include <chrono>

#include "cloud/endpoint.h"
#include "cloud/huawei/signature.h"
#include "cloud/service_error.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::cloud::huawei {
namespace {

constexpr char kJson[] = "application/json";

// The error record of a refusal, from the gateway's or the service's field names. CDN nests its
// record: {"error":{"error_code","error_msg"}}.
std::optional<ServiceError> ReadRefusal(long status, const core::Json& answer,
                                        const net::Headers& headers) {
  if (!answer.is_object()) return std::nullopt;
  const auto nested = answer.find("error");
  // Falls back to the outer object when "error" is missing or is not an object, for instance plain
  // text.
  const core::Json& body = nested != answer.end() && nested->is_object() ? *nested : answer;
  ServiceError error;
  error.status = status;
  error.code = core::JsonText(body, "error_code");
  error.message = core::JsonText(body, "error_msg");
  // Code and message are replaced together, so a message never comes from one naming scheme and
  // its code from the other.
  if (error.code.empty()) {
    error.code = core::JsonText(body, "code");
    error.message = core::JsonText(body, "message");
  }
  // The code is what makes a body a refusal record; without one ReadAnswer reports an excerpt of
  // the body instead.
  if (error.code.empty()) return std::nullopt;
  // Read from the outer object even when the record is nested, with the response header as the
  // fallback.
  error.request_id = core::JsonText(answer, "request_id");
  if (error.request_id.empty()) error.request_id = headers.Get("X-Request-Id");
  return error;
}

}  // namespace

core::Result<Client> Client::New(ClientOptions options) {
  auto endpoint = ParseEndpoint(options.endpoint);
  if (!endpoint) return core::Fail(endpoint.error());
  if (!options.http) {
    options.http = std::make_shared<const net::HttpClient>(net::HttpClientOptions{});
  }
  return Client(std::move(options), std::move(endpoint->host), std::move(endpoint->base));
}

core::Result<core::Json> Client::Call(const Request& request) const {
  // One serialization for both the hash and the request body; no body means the hash of empty
  // text.
  const std::string body = request.body ? core::ToJson(*request.body) : "";
  SignedRequest signed_part{.method = request.method, .path = request.path, .query = request.query};
  signed_part.hashed_payload = crypto::HexEncode(crypto::Sha256(body));
  signed_part.headers = {
      {"Host", host_},
      {"Content-Type", kJson},
      {"X-Sdk-Date", SdkDate(std::chrono::system_clock::now())},
  };
  // The optional headers have to join before Authorization is computed, since signed_part is what
  // it signs. Empty settings send no header at all.
  if (!options_.security_token.empty()) {
    signed_part.headers.emplace_back("X-Security-Token", options_.security_token);
  }
  if (!options_.project_id.empty()) {
    signed_part.headers.emplace_back("X-Project-Id", options_.project_id);
  }
  if (!options_.domain_id.empty()) {
    signed_part.headers.emplace_back("X-Domain-Id", options_.domain_id);
  }

  net::HttpRequest http{.method = request.method, .url = base_ + EncodePath(request.path)};
  const std::string query = CanonicalQuery(request.query);
  if (!query.empty()) http.url += "?" + query;
  // Copies the signed headers as they are; Accept and Authorization are added only to this copy
  // and so are not part of the signature.
  http.headers = signed_part.headers;
  http.headers.emplace_back("Accept", kJson);
  const std::string authorization =
      Authorization(options_.access_key, options_.secret_key, signed_part);
  // An answer that echoes the request must not show the signature either.
  core::RegisterSecret(authorization);
  http.headers.emplace_back("Authorization", authorization);
  http.body = body;

  const std::string& op = request.operation;
  auto response = options_.http->Do(http);
  if (!response) return core::Fail(core::Errorf("%s: %w", op, response.error()));
  return ReadAnswer(op, response->status, response->body, response->headers);
}

core::Result<core::Json> ReadAnswer(std::string_view op, long status, std::string_view body,
                                    const net::Headers& headers) {
  const bool ok = status >= 200 && status < 300;
  // Only a body of zero length counts as empty here; one of blanks goes on to the parser.
  if (ok && body.empty()) return core::Json::object();
  auto json = core::ParseJson(body);
  if (!ok) {
    if (json) {
      if (auto refusal = ReadRefusal(status, *json, headers)) {
        // The text is composed first because the refusal's fields are moved into the error right
        // after.
        std::string text =
            core::Sprintf("%s: [status code %d] %s: %s (request id: %s)", op, refusal->status,
                          core::AnswerExcerpt(refusal->code), core::AnswerExcerpt(refusal->message),
                          core::AnswerExcerpt(refusal->request_id));
        return core::Fail(core::Error::Typed(std::move(text), std::move(*refusal)));
      }
    }
    return core::Fail(
        core::Sprintf("%s: [status code %d] %s", op, status, core::AnswerExcerpt(body)));
  }
  if (!json)
    return core::Fail(
        core::Errorf("%s: invalid response: %w", op, cloud::ParseFailure(json.error())));
  if (!json->is_object()) {
    return core::Fail(core::Sprintf("%s: invalid response: %s", op, core::AnswerExcerpt(body)));
  }
  return std::move(*json);
}

}  // namespace quillon::cloud::huawei

/*
 * Sends single JSON requests to Azure Resource Manager and turns each answer into a JSON object or
 * an error that names the operation. New fixes the address and token scope for one cloud; Call
 * then gets a token, builds and sends the request, and hands the answer to ReadArmAnswer, which
 * does no I/O. Refusals with a proper error record become a ServiceError, and IsNotFound relies on
 * that.
 */
#include "cloud/azure/arm_client.h"

#include "cloud/endpoint.h"
#include "cloud/service_error.h"
#include "cloud/signing.h"
#include "core/format.h"
#include "core/secret_values.h"

namespace quillon::cloud::azure {
namespace {

constexpr char kJson[] = "application/json";

}  // namespace

std::string Segment(std::string_view name) { return PercentEncode(name); }

bool IsNotFound(const core::Error& error) {
  // A 404 without the service's error record is reported as plain text by ReadArmAnswer, so it
  // does not count as "not found" here.
  const auto* refusal = error.Find<ServiceError>();
  return refusal != nullptr && refusal->status == 404;
}

core::Result<ArmClient> ArmClient::New(Cloud cloud,
                                       std::shared_ptr<const TokenCredential> credential,
                                       Sender send) {
  auto endpoint = ParseEndpoint(ArmEndpoint(cloud));
  if (!endpoint) return core::Fail(endpoint.error());
  return ArmClient(std::move(endpoint->base), ArmScope(cloud), std::move(credential),
                   std::move(send));
}

core::Result<core::Json> ArmClient::Call(const ArmRequest& request) const {
  const std::string& op = request.operation;
  auto token = credential_->Token(scope_);
  if (!token) return core::Fail(core::Errorf("%s: %w", op, token.error()));

  // The query string starts here, so request.path must not bring a "?" of its own.
  net::HttpRequest http{.method = request.method,
                        .url = base_ + request.path + "?api-version=" + request.api_version};
  // Registered before sending, so the token is already known as a secret when any error text about
  // the answer is made.
  core::RegisterSecret(*token);
  http.headers = {{"Accept", kJson}, {"Authorization", "Bearer " + *token}};
  if (request.body) {
    http.headers.emplace_back("Content-Type", kJson);
    http.body = core::ToJson(*request.body);
  }
  auto response = send_(http);
  if (!response) return core::Fail(core::Errorf("%s: %w", op, response.error()));

  return ReadArmAnswer(op, response->status, response->body, response->headers);
}

core::Result<core::Json> ReadArmAnswer(std::string_view op, long status, std::string_view body,
                                       const net::Headers& headers) {
  const bool ok = status >= 200 && status < 300;
  // Parsed before the status is judged because both outcomes use it; a parse failure matters only
  // for a 2xx answer with a body.
  auto json = core::ParseJson(body);
  if (!ok) {
    if (json && json->is_object() && json->contains("error") && (*json)["error"].is_object()) {
      const core::Json& error = (*json)["error"];
      return core::Fail(Refusal(op, status, core::JsonText(error, "code"),
                                core::JsonText(error, "message"), headers.Get("x-ms-request-id")));
    }
    // Reached when the body is not the service's record, such as an HTML page from a proxy; the
    // excerpt is then all there is to show.
    return core::Fail(
        core::Sprintf("%s: [status code %d] %s", op, status, core::AnswerExcerpt(body)));
  }
  // Proof of an answer of Resource Manager: its x-ms-request-id, which every answer carries (a
  // delete answers without a body, so the body cannot tell).
  if (headers.Get("x-ms-request-id").empty()) {
    return core::Fail(core::Sprintf("%s: invalid response: no x-ms-request-id with %s", op,
                                    core::AnswerExcerpt(body)));
  }
  // Must precede the parse check: empty text is not valid JSON, yet it is a normal answer to a
  // delete.
  if (body.empty()) return core::Json::object();
  if (!json)
    return core::Fail(
        core::Errorf("%s: invalid response: %w", op, cloud::ParseFailure(json.error())));
  // Callers look up members by name, so an array or a bare value is refused here.
  if (!json->is_object()) {
    return core::Fail(core::Sprintf("%s: invalid response: %s", op, core::AnswerExcerpt(body)));
  }
  return std::move(*json);
}

}  // namespace quillon::cloud::azure

#include "cloud/azure/arm_client.h"

#include "cloud/endpoint.h"
#include "cloud/service_error.h"
#include "cloud/signing.h"
#include "core/format.h"

namespace quillon::cloud::azure {
namespace {

constexpr char kJson[] = "application/json";

}  // namespace

std::string Segment(std::string_view name) { return PercentEncode(name); }

bool IsNotFound(const core::Error& error) {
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

  net::HttpRequest http{.method = request.method,
                        .url = base_ + request.path + "?api-version=" + request.api_version};
  http.headers = {{"Accept", kJson}, {"Authorization", "Bearer " + *token}};
  if (request.body) {
    http.headers.emplace_back("Content-Type", kJson);
    http.body = core::ToJson(*request.body);
  }
  auto response = send_(http);
  if (!response) return core::Fail(core::Errorf("%s: %w", op, response.error()));

  const bool ok = response->status >= 200 && response->status < 300;
  if (ok && response->body.empty()) return core::Json::object();
  auto json = core::ParseJson(response->body);
  if (!ok) {
    if (json && json->is_object() && json->contains("error") && (*json)["error"].is_object()) {
      const core::Json& error = (*json)["error"];
      return core::Fail(Refusal(op, response->status, core::JsonText(error, "code"),
                                core::JsonText(error, "message"),
                                response->headers.Get("x-ms-request-id")));
    }
    return core::Fail(
        core::Sprintf("%s: [status code %d] %s", op, response->status, response->body));
  }
  if (!json) return core::Fail(core::Errorf("%s: invalid response: %w", op, json.error()));
  if (!json->is_object()) {
    return core::Fail(core::Sprintf("%s: invalid response: %s", op, response->body));
  }
  return std::move(*json);
}

}  // namespace quillon::cloud::azure

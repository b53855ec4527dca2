/*
 * Sends one signed request for an action of the Volcengine OpenAPI and turns the HTTP answer into
 * its Result or an error. Client::New settles the endpoint once; Call is a POST through Send. Send
 * fills a single SignedRequest and uses it twice, for the signature and for the URL and headers on
 * the wire, so that both describe the same request. ReadAnswer then judges status and body without
 * touching the client.
 */
#include "cloud/volcengine/client.h"

#include <chrono>
#include <utility>

#include "cloud/endpoint.h"
#include "cloud/service_error.h"
#include "cloud/volcengine/signature.h"
#include "core/ascii.h"
#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::cloud::volcengine {
namespace {

using namespace std::chrono_literals;

// ResponseMetadata.Error of the envelope, or null.
const core::Json* ErrorOf(const core::Json& envelope) {
  // The returned pointer leads into `envelope` and must not outlive it. An Error that is not an
  // object counts as none.
  const auto metadata = envelope.find("ResponseMetadata");
  if (metadata == envelope.end() || !metadata->is_object()) return nullptr;
  const auto error = metadata->find("Error");
  return error != metadata->end() && error->is_object() ? &*error : nullptr;
}

core::Error RefusalOf(long status, const core::Json& envelope, const core::Json& error) {
  // Called only once ErrorOf has found an error, which proves that ResponseMetadata exists and
  // that at() finds it.
  return Refusal("", status, core::JsonText(error, "Code"), core::JsonText(error, "Message"),
                 core::JsonText(envelope.at("ResponseMetadata"), "RequestId"));
}

}  // namespace

std::string CdnEndpoint() {
  return core::ServiceEndpoint("VOLCENGINE_CDN", "https://cdn.volcengineapi.com");
}

std::string DcdnEndpoint() {
  return core::ServiceEndpoint("VOLCENGINE_DCDN", std::string("https://") + kDefaultHost);
}

core::Result<Client> Client::New(ClientOptions options) {
  // A caller may have blanked the defaulted fields, and the URL joined below needs both parts.
  if (options.scheme.empty()) options.scheme = "https";
  if (options.host.empty()) options.host = kDefaultHost;
  auto endpoint = ParseEndpoint(options.endpoint.empty() ? options.scheme + "://" + options.host
                                                         : options.endpoint);
  if (!endpoint) return core::Fail(endpoint.error());
  if (!options.http) {
    options.http = std::make_shared<const net::HttpClient>(net::HttpClientOptions{.timeout = 60s});
  }
  return Client(std::move(options), std::move(*endpoint));
}

core::Result<core::Json> Client::Call(std::string_view action, const core::Json& body) const {
  return Send("POST", action, {}, body);
}

core::Result<core::Json> Client::Send(std::string_view method, std::string_view action,
                                      const Params& query, const core::Json& body) const {
  // A null body means no payload: the hash is then that of the empty string and no content-type is
  // sent. An empty JSON object is still a payload, "{}".
  const std::string payload = body.is_null() ? "" : core::ToJson(body);
  SignedRequest signed_part{.method = std::string(method), .path = "/"};
  signed_part.query = {{"Action", std::string(action)}, {"Version", options_.version}};
  signed_part.query.insert(signed_part.query.end(), query.begin(), query.end());
  signed_part.hashed_payload = crypto::HexEncode(crypto::Sha256(payload));
  // Taken once, because the x-date header, the string to sign and the date in the credential scope
  // must agree.
  const std::string x_date = BasicUtcSeconds(std::chrono::system_clock::now());
  signed_part.headers = {{"host", endpoint_.host},
                         {"x-date", x_date},
                         {"x-content-sha256", signed_part.hashed_payload}};
  if (!payload.empty()) signed_part.headers.emplace_back("content-type", "application/json");
  if (!options_.security_token.empty()) {
    signed_part.headers.emplace_back("x-security-token", options_.security_token);
  }
  const Credential credential{options_.access_key_id, options_.secret_access_key, options_.region,
                              options_.service};

  // The URL carries the same canonical query text that is signed; another order or encoding could
  // make the service compute a different signature.
  net::HttpRequest request{.method = std::string(method),
                           .url = endpoint_.base + "/?" + CanonicalQuery(signed_part.query)};
  request.headers = signed_part.headers;
  // Added to the outgoing request only, so these headers stay out of SignedHeaders.
  request.headers.insert(request.headers.end(), options_.headers.begin(), options_.headers.end());
  const std::string authorization = Authorization(credential, x_date, signed_part);
  // An answer that echoes the request must not show the signature either.
  core::RegisterSecret(authorization);
  request.headers.emplace_back("authorization", authorization);
  request.body = payload;

  auto response = options_.http->Do(request);
  if (!response) return core::Fail(response.error());
  return ReadAnswer(response->status, response->body);
}

core::Result<core::Json> ReadAnswer(long status, std::string_view body) {
  auto json = core::ParseJson(body);
  const core::Json* error = json && json->is_object() ? ErrorOf(*json) : nullptr;
  // Looked at before the status, so a refusal keeps its Code and Message whatever status it came
  // with, even 200.
  if (error != nullptr) return core::Fail(RefusalOf(status, *json, *error));
  if (status < 200 || status >= 300) {
    return core::Fail(
        core::Sprintf("[status code %d] %s", status, core::AnswerExcerpt(core::TrimSpace(body))));
  }
  // Parse failures wait until here so that a 502 with an HTML page is reported by its status and
  // not as bad JSON.
  if (!json)
    return core::Fail(core::Errorf("invalid response: %w", cloud::ParseFailure(json.error())));
  if (!json->is_object()) {
    return core::Fail(core::Sprintf("invalid response: %s", core::AnswerExcerpt(body)));
  }
  // Proof of an answer of the service: its ResponseMetadata (every answer carries one). Each call
  // then names the fields of Result that prove its own success.
  const auto metadata = json->find("ResponseMetadata");
  if (metadata == json->end() || !metadata->is_object()) {
    return core::Fail(
        core::Sprintf("invalid response: no ResponseMetadata in %s", core::AnswerExcerpt(body)));
  }
  const auto result = json->find("Result");
  // A Result of another type, such as an array, is handed on as it is.
  if (result == json->end() || result->is_null()) return core::Json::object();
  return *result;
}

}  // namespace quillon::cloud::volcengine

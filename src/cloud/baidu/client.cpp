/*
 * Turns one API call into a signed HTTP request and its answer into a JSON object or an error.
 * Client::New settles the endpoint and the transport once; Call then checks the path, builds the
 * headers, signs them, sends the request and hands the raw answer to ReadAnswer. Whatever is
 * signed must also be what is sent, so the payload, timestamp and headers are each made once and
 * used for both.
 */
#include "cloud/baidu/client.h"

#include <chrono>
#include <utility>

#include "cloud/baidu/signature.h"
#include "cloud/endpoint.h"
#include "cloud/service_error.h"
#include "core/ascii.h"
#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::cloud::baidu {
namespace {

using namespace std::chrono_literals;

constexpr char kDnsProduction[] = "https://dns.baidubce.com";
constexpr char kCdnProduction[] = "https://cdn.baidubce.com";

// Checks the path segment by segment: "/v1/dns" passes, while "/", "/v1/" and "/v1//dns" fail on
// an empty segment.
core::Status CheckPath(std::string_view path) {
  if (!path.starts_with('/')) return core::Fail(core::Sprintf("invalid request path %q", path));
  std::string_view rest = path.substr(1);
  while (true) {
    const auto slash = rest.find('/');
    // Without another slash `slash` is npos and substr takes the whole rest, so the last segment
    // is checked too before the loop ends.
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") {
      return core::Fail(core::Sprintf("invalid request path %q", path));
    }
    if (slash == std::string_view::npos) return {};
    rest.remove_prefix(slash + 1);
  }
}

core::Error RefusalOf(long status, const core::Json& body) {
  return Refusal("", status, core::JsonText(body, "code"), core::JsonText(body, "message"),
                 core::JsonText(body, "requestId"));
}

}  // namespace

std::string DnsEndpoint() { return core::ServiceEndpoint("BAIDU_DNS", kDnsProduction); }

std::string CdnEndpoint() { return core::ServiceEndpoint("BAIDU_CDN", kCdnProduction); }

core::Result<Client> Client::New(ClientOptions options) {
  auto endpoint = ParseEndpoint(options.endpoint);
  if (!endpoint) return core::Fail(endpoint.error());
  if (!options.http) {
    options.http = std::make_shared<const net::HttpClient>(net::HttpClientOptions{.timeout = 60s});
  }
  return Client(std::move(options), std::move(*endpoint));
}

core::Result<core::Json> Client::Call(std::string_view method, std::string_view path,
                                      const Params& query, const core::Json& body) const {
  if (auto checked = CheckPath(path); !checked) return core::Fail(checked.error());
  // Serialized once, so that the hash in x-bce-content-sha256 covers exactly the bytes sent as the
  // body.
  const std::string payload = body.is_null() ? "" : core::ToJson(body);
  // The same text goes into x-bce-date and the auth string; reading the clock twice could make
  // them differ.
  const std::string timestamp = IsoUtcSeconds(std::chrono::system_clock::now());
  SignedRequest signed_part{
      .method = std::string(method), .path = std::string(path), .query = query};
  signed_part.headers = {{"host", endpoint_.host},
                         {"x-bce-date", timestamp},
                         {"x-bce-content-sha256", crypto::HexEncode(crypto::Sha256(payload))}};
  if (!payload.empty()) signed_part.headers.emplace_back("content-type", "application/json");
  // Signs every header collected so far, which is why content-type is added before this line.
  // Accept and authorization come later, on the request alone, and stay outside the signature.
  for (const auto& header : signed_part.headers) signed_part.signed_headers.push_back(header.first);

  // Encoded with the same function and slash rule as the canonical URI in CanonicalRequest, so the
  // path sent matches the path signed.
  net::HttpRequest request{.method = std::string(method),
                           .url = endpoint_.base + PercentEncode(path, /*keep_slash=*/true)};
  const std::string canonical_query = CanonicalQuery(query);
  if (!canonical_query.empty()) request.url += "?" + canonical_query;
  request.headers = signed_part.headers;
  request.headers.emplace_back("accept", "application/json");
  const std::string authorization =
      Authorization(options_.access_key_id, options_.secret_access_key, timestamp,
                    kDefaultExpirationSeconds, signed_part);
  // An answer that echoes the request must not show the signature either.
  core::RegisterSecret(authorization);
  request.headers.emplace_back("authorization", authorization);
  request.body = payload;

  auto response = options_.http->Do(request);
  if (!response) return core::Fail(response.error());
  return ReadAnswer(response->status, response->body, response->headers);
}

core::Result<core::Json> ReadAnswer(long status, std::string_view body,
                                    const net::Headers& headers) {
  const bool ok = status >= 200 && status < 300;
  auto json = core::ParseJson(body);
  // Tested before the request id header, so a refusal in JSON is reported with its code even when
  // that header is missing. An error status with any other body falls through to the excerpt
  // below.
  if (!ok && json && json->is_object() && json->contains("code")) {
    return core::Fail(RefusalOf(status, *json));
  }
  if (!ok) {
    return core::Fail(
        core::Sprintf("[status code %d] %s", status, core::AnswerExcerpt(core::TrimSpace(body))));
  }
  // Proof of an answer of the service: its x-bce-request-id, which every answer carries (the
  // calls that create or delete answer with an empty body, so the body cannot tell).
  if (headers.Get("x-bce-request-id").empty()) {
    return core::Fail(core::Sprintf("invalid response: no x-bce-request-id with %s",
                                    core::AnswerExcerpt(core::TrimSpace(body))));
  }
  // Must come before the parse result is looked at: empty text is not valid JSON, yet here it
  // means success.
  if (core::TrimSpace(body).empty()) return core::Json::object();
  if (!json)
    return core::Fail(core::Errorf("invalid response: %w", cloud::ParseFailure(json.error())));
  if (!json->is_object()) {
    return core::Fail(core::Sprintf("invalid response: %s", core::AnswerExcerpt(body)));
  }
  return std::move(*json);
}

}  // namespace quillon::cloud::baidu

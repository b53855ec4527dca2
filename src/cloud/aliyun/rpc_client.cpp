/*
 * Sends signed V3 calls to Alibaba Cloud's RPC-style API and turns the answers into JSON or
 * errors. Call fills in defaults and hands over to CallApi, which encodes the form, signs the
 * request, sends it and passes status and body to ReadAnswer. Whatever is signed must be sent
 * unchanged, so the path, body hash and headers are built once and used for both. Error texts are
 * trimmed on the way out, because requests can carry private keys.
 */
#include "cloud/aliyun/rpc_client.h"

#include <chrono>
#include <utility>

#include "cloud/aliyun/signature.h"
#include "cloud/endpoint.h"
#include "cloud/service_error.h"
#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::cloud::aliyun {
namespace {

constexpr char kAlidnsProduction[] = "https://alidns.aliyuncs.com";

// Names and values are encoded one by one, so a separator inside a value cannot split it: the pair
// a, "1&2" becomes "a=1%262". An empty form gives an empty body.
std::string FormBody(const Params& form) {
  std::string body;
  for (const auto& [name, value] : form) {
    if (!body.empty()) body += '&';
    body += PercentEncode(name) + "=" + PercentEncode(value);
  }
  return body;
}

// The service quotes its string to sign when a signature does not match; that string holds every
// request parameter (a certificate upload's private key too), so it never leaves this client.
std::string WithoutStringToSign(std::string message) {
  const auto at = message.find("server string to sign is");
  if (at == std::string::npos) return message;
  // Everything from the marker on goes, then the blanks and colons left before it: "Mismatch:
  // server string to sign is X" becomes "Mismatch".
  message.erase(at);
  while (!message.empty() && (message.back() == ' ' || message.back() == ':')) message.pop_back();
  return message;
}

core::Error RefusalOf(std::string_view action, long status, const core::Json& body) {
  return Refusal(action, status, core::JsonText(body, "Code"),
                 WithoutStringToSign(core::JsonText(body, "Message")),
                 core::JsonText(body, "RequestId"));
}

// A transport failure names the request's URL; `shown` takes its place (the query dropped).
core::Error TransportFailure(std::string_view action, const core::Error& error,
                             const std::string& url, const std::string& shown) {
  std::string text = error.Message();
  // The URL can sit in two places, the error's text and the url field of its RequestError detail,
  // and both have to be replaced.
  if (const auto at = text.find(url); at != std::string::npos) text.replace(at, url.size(), shown);
  // An error built from text alone carries no typed detail, so a RequestError is copied, given the
  // shown address and attached again for callers that look for it.
  core::Error cleaned(std::move(text));
  if (const auto* detail = error.Find<net::RequestError>()) {
    net::RequestError copy = *detail;
    copy.url = shown;
    cleaned = cleaned.With(std::move(copy));
  }
  return core::Errorf("%s: %w", action, cleaned);
}

}  // namespace

std::string AlidnsEndpoint() { return core::ServiceEndpoint("ALIDNS", kAlidnsProduction); }

core::Result<RpcClient> RpcClient::New(RpcClientOptions options) {
  // Parsing here settles host_ and base_ once, so that calls need not deal with a malformed
  // endpoint.
  auto endpoint = ParseEndpoint(options.endpoint);
  if (!endpoint) return core::Fail(endpoint.error());
  if (!options.http) {
    options.http = std::make_shared<const net::HttpClient>(net::HttpClientOptions{});
  }
  return RpcClient(std::move(options), std::move(endpoint->host), std::move(endpoint->base));
}

core::Result<core::Json> RpcClient::Call(std::string_view action, const Params& query,
                                         const Params& form) const {
  // With just the action set, the ApiCall defaults apply: POST to "/" with the client's own
  // version.
  return CallApi({.action = std::string(action)}, query, form);
}

core::Result<core::Json> RpcClient::CallApi(const ApiCall& api, const Params& query,
                                            const Params& form) const {
  const std::string_view action = api.action;
  const std::string body = FormBody(form);
  // The hash goes into both the x-acs-content-sha256 header and the canonical request, and the two
  // must agree. An empty body is hashed too.
  const std::string body_hash = crypto::HexEncode(crypto::Sha256(body));
  // A pathname without a leading slash gets one, so an empty pathname becomes "/" and "v1/x"
  // becomes "/v1/x".
  const std::string path = api.pathname.starts_with('/') ? api.pathname : "/" + api.pathname;
  V3Request signed_part{
      .method = api.method, .canonical_uri = PercentEncode(path, true), .query = query};
  signed_part.hashed_payload = body_hash;
  // The date and nonce are made anew on each call, so a signed header set belongs to one request.
  signed_part.headers = {
      {"host", host_},
      {"x-acs-action", api.action},
      {"x-acs-version", api.version.empty() ? options_.version : api.version},
      {"x-acs-date", IsoUtcSeconds(std::chrono::system_clock::now())},
      {"x-acs-signature-nonce", RandomHex()},
      {"x-acs-content-sha256", body_hash},
  };
  // content-type is added before signing, and just when there is a body, so it is signed whenever
  // it is sent.
  if (!body.empty()) {
    signed_part.headers.emplace_back("content-type", "application/x-www-form-urlencoded");
  }
  if (!options_.security_token.empty()) {
    signed_part.headers.emplace_back("x-acs-security-token", options_.security_token);
  }

  const std::string address = base_ + signed_part.canonical_uri;
  net::HttpRequest request{.method = api.method, .url = address};
  // V3CanonicalRequest applies the same function to the same parameters, which keeps the query in
  // the URL identical to the signed one.
  const std::string canonical_query = CanonicalQuery(query);
  if (!canonical_query.empty()) request.url += "?" + canonical_query;
  request.headers = signed_part.headers;
  // accept is added after the signed headers were copied, so it is sent but not covered by the
  // signature.
  request.headers.emplace_back("accept", "application/json");
  const std::string authorization =
      V3Authorization(options_.access_key_id, options_.access_key_secret, signed_part);
  // An answer that echoes the request must not show the signature either.
  core::RegisterSecret(authorization);
  request.headers.emplace_back("authorization", authorization);
  request.body = body;

  auto response = options_.http->Do(request);
  if (!response) {
    return core::Fail(TransportFailure(action, response.error(), request.url, address));
  }
  return ReadAnswer(action, response->status, response->body);
}

core::Result<core::Json> ReadAnswer(std::string_view action, long status, std::string_view body) {
  auto json = core::ParseJson(body);
  const bool ok = status >= 200 && status < 300;
  // Structured refusals are picked out first. A failed answer without a Code, such as a proxy's
  // HTML page with status 502, falls through to the plain excerpt below.
  if (!ok && json && json->is_object() && json->contains("Code")) {
    return core::Fail(RefusalOf(action, status, *json));
  }
  if (!ok) {
    return core::Fail(
        core::Sprintf("%s: [status code %d] %s", action, status, core::AnswerExcerpt(body)));
  }
  // From here on the status is 2xx, so an unreadable body counts as an invalid response and not as
  // a refusal.
  if (!json)
    return core::Fail(
        core::Errorf("%s: invalid response: %w", action, cloud::ParseFailure(json.error())));
  if (!json->is_object()) {
    return core::Fail(core::Sprintf("%s: invalid response: %s", action, core::AnswerExcerpt(body)));
  }
  // Proof of an answer of the service: its RequestId, which every answer carries. Each call then
  // names the fields that prove its own success.
  if (core::JsonText(*json, "RequestId").empty()) {
    return core::Fail(core::Sprintf("%s: invalid response: no RequestId in %s", action,
                                    core::AnswerExcerpt(body)));
  }
  return std::move(*json);
}

}  // namespace quillon::cloud::aliyun

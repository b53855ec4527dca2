/*
 * Sends an action as a TC3-signed JSON POST and turns the reply into its "Response" object or an
 * error naming the action. New splits the endpoint into the host that is signed and the base URL
 * that is posted to. Call signs, sends and hands status and body to ReadAnswer, which does no I/O
 * of its own. CallPages repeats Call with a growing offset until the listing is complete. A client
 * keeps only its options and endpoint, so no paging or signing state survives a call.
 */
#include "cloud/tencent/client.h"

#include <chrono>

#include "cloud/endpoint.h"
#include "cloud/service_error.h"
#include "cloud/tencent/signature.h"
#include "core/ascii.h"
#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"

namespace quillon::cloud::tencent {
namespace {

constexpr char kDnspodProduction[] = "https://dnspod.tencentcloudapi.com";
constexpr char kTeoProduction[] = "https://teo.tencentcloudapi.com";
constexpr char kSslProduction[] = "https://ssl.tencentcloudapi.com";
// Signed as sent: the service compares the signed content-type with the header byte for byte.
constexpr char kContentType[] = "application/json; charset=utf-8";

// The caller must have checked that `response` holds an "Error" object, since at() throws when the
// key is missing.
core::Error Refusal(std::string_view action, long status, const core::Json& response) {
  const core::Json& error = response.at("Error");
  ServiceError detail;
  detail.status = status;
  detail.code = core::JsonText(error, "Code");
  detail.message = core::JsonText(error, "Message");
  detail.request_id = core::JsonText(response, "RequestId");
  std::string text =
      core::Sprintf("%s: %s: %s (RequestId: %s)", action, core::AnswerExcerpt(detail.code),
                    core::AnswerExcerpt(detail.message), core::AnswerExcerpt(detail.request_id));
  return core::Error::Typed(std::move(text), std::move(detail));
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string DnspodEndpoint() { return core::ServiceEndpoint("DNSPOD", kDnspodProduction); }
std::string TeoEndpoint() { return core::ServiceEndpoint("TEO", kTeoProduction); }
std::string SslEndpoint() { return core::ServiceEndpoint("TENCENT_SSL", kSslProduction); }

core::Result<Client> Client::New(ClientOptions options) {
  auto endpoint = ParseEndpoint(options.endpoint);
  if (!endpoint) return core::Fail(endpoint.error());
  if (!options.http) {
    options.http = std::make_shared<const net::HttpClient>(net::HttpClientOptions{});
  }
  // The host and base are separate members, so moving one out leaves the other intact whichever
  // argument is evaluated first.
  return Client(std::move(options), std::move(endpoint->host), endpoint->base + "/");
}

core::Result<core::Json> Client::Call(std::string_view action, const core::Json& payload) const {
  // The clock is read once: the signature and the x-tc-timestamp header must carry the same
  // second.
  const int64_t timestamp = NowSeconds();
  Tc3Request signed_part{.method = "POST", .canonical_uri = "/"};
  // Only these three headers enter the signature. The ones added to the request further down are
  // sent but not listed as signed; the timestamp is still covered, through the string to sign.
  signed_part.headers = {
      {"content-type", kContentType}, {"host", host_}, {"x-tc-action", std::string(action)}};
  // A null payload would serialise as "null", so it is replaced by an empty object. The payload is
  // serialised once, and the same bytes are signed and later sent.
  signed_part.payload = core::ToJson(payload.is_null() ? core::Json::object() : payload);

  net::HttpRequest request{.method = "POST", .url = base_};
  request.headers = signed_part.headers;
  request.headers.emplace_back("x-tc-version", options_.version);
  request.headers.emplace_back("x-tc-timestamp", std::to_string(timestamp));
  if (!options_.region.empty()) request.headers.emplace_back("x-tc-region", options_.region);
  if (!options_.language.empty()) {
    request.headers.emplace_back("x-tc-language", options_.language);
  }
  if (!options_.token.empty()) request.headers.emplace_back("x-tc-token", options_.token);
  const std::string authorization = Tc3Authorization(options_.secret_id, options_.secret_key,
                                                     options_.service, timestamp, signed_part);
  // An answer that echoes the request must not show the signature either.
  core::RegisterSecret(authorization);
  request.headers.emplace_back("authorization", authorization);
  // The payload can be moved only now, after Tc3Authorization has hashed it.
  request.body = std::move(signed_part.payload);

  auto response = options_.http->Do(request);
  if (!response) return core::Fail(core::Errorf("%s: %w", action, response.error()));
  return ReadAnswer(action, response->status, response->body);
}

// The order of the checks decides which error the caller sees: a reported Error object wins over
// the HTTP status, a bad status over unparsable JSON, and a missing "Response" comes last.
core::Result<core::Json> ReadAnswer(std::string_view action, long status, std::string_view body) {
  auto json = core::ParseJson(body);
  const core::Json* answer = nullptr;
  if (json && json->is_object()) {
    const auto it = json->find("Response");
    // `answer` points into `json`, so it is valid only while `json` lives and is unchanged.
    if (it != json->end() && it->is_object()) answer = &*it;
  }
  // The service reports failures inside the answer, mostly with status 200.
  if (answer != nullptr && answer->contains("Error") && answer->at("Error").is_object()) {
    return core::Fail(Refusal(action, status, *answer));
  }
  // Reached for replies without an Error object, such as a plain-text 502 page; the body excerpt
  // is then the only explanation available.
  if (status < 200 || status >= 300) {
    return core::Fail(core::Sprintf("%s: [status code %d] %s", action, status,
                                    core::AnswerExcerpt(core::TrimSpace(body))));
  }
  if (!json)
    return core::Fail(
        core::Errorf("%s: invalid response: %w", action, cloud::ParseFailure(json.error())));
  // Proof of an answer of the service: the Response object with its RequestId (every answer of
  // API 3.0 has one). Each call then names the fields that prove its own success.
  if (answer == nullptr || !answer->contains("RequestId") || !answer->at("RequestId").is_string()) {
    return core::Fail(
        core::Error::Typed(core::Sprintf("%s: invalid response: no Response object in %s", action,
                                         core::AnswerExcerpt(core::TrimSpace(body))),
                           EmptyResponse{}));
  }
  return *answer;
}

core::Result<std::vector<core::Json>> Client::CallPages(std::string_view action, core::Json payload,
                                                        const std::string& rows,
                                                        const std::string& total) const {
  const core::Json::json_pointer rows_at(rows);
  const core::Json::json_pointer total_at(total);
  std::vector<core::Json> collected;
  for (;;) {
    // The offset is the number of rows held so far, so the server may choose the page size. With a
    // total of 250 and pages of 100, the offsets are 0, 100 and 200, and the walk stops at 250
    // rows.
    payload["Offset"] = collected.size();
    auto page = Call(action, payload);
    // A failure on a later page discards the rows already collected, so a caller never takes a
    // partial listing for a full one.
    if (!page) return core::Fail(page.error());
    const core::Json* found = page->contains(rows_at) ? &page->at(rows_at) : nullptr;
    // Remembered to tell whether this page added rows; a missing or non-array `rows` counts as
    // none.
    const std::size_t before = collected.size();
    if (found != nullptr && found->is_array()) {
      collected.insert(collected.end(), found->begin(), found->end());
    }
    const core::Json* count = page->contains(total_at) ? &page->at(total_at) : nullptr;
    // Without an integer total there is nothing to walk towards, so the loop ends after this page.
    const bool counted = count != nullptr && count->is_number_integer();
    // A page without rows ends the walk too, rather than asking for the same offset forever.
    if (collected.size() == before || !counted ||
        static_cast<int64_t>(collected.size()) >= count->get<int64_t>()) {
      break;
    }
  }
  return collected;
}

}  // namespace quillon::cloud::tencent

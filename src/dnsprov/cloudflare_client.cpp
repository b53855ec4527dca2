/*
 * Sends the Cloudflare API calls and unwraps their answers. Client::New chooses the authentication
 * headers from the credentials; the three public calls build a request and pass it to Send, which
 * adds those headers and reads the answer as an Envelope of the wanted type. A successful answer
 * yields just the envelope's result, while a failed one is turned into text by EnvelopeError and
 * ErrorListText.
 */
#include "dnsprov/cloudflare_client.h"

#include <utility>

#include "core/env.h"
#include "core/format.h"
#include "dnsprov/debug_dump.h"
#include "dnsprov/json_request.h"
#include "net/url.h"

namespace quillon::dnsprov::cloudflare {
namespace {

constexpr char kProductionHost[] = "https://api.cloudflare.com";

// {"success":..,"errors":[..],"messages":[..],"result":T,"result_info":{..}}: only the result is
// used from a successful answer. Proof of success: "success" true and a "result"; an answer
// without them is a decoding failure (without a result, a created record has no ID to book, and
// the clean-up would send its DELETE to the collection).
template <typename T>
struct Envelope {
  T result{};
};
// Throws unless the answer is an object with "success" true and a non-null "result". An empty
// array is a valid result: a zone search without hits passes here and is reported by the caller.
template <typename T>
void from_json(const core::Json& json, Envelope<T>& envelope) {
  if (!json.is_object()) throw std::invalid_argument("the answer is not an envelope object");
  const auto success = json.find("success");
  if (success == json.end() || !success->is_boolean() || !success->get<bool>()) {
    throw std::invalid_argument("the envelope does not report success");
  }
  const auto result = json.find("result");
  if (result == json.end() || result->is_null()) {
    throw std::invalid_argument("the envelope has no result");
  }
  envelope.result = result->get<T>();
}

// A failed status whose body is an envelope: "[status code %d] <error list>".
std::optional<core::Error> EnvelopeError(long status, const core::Json& body) {
  if (!body.is_object()) return std::nullopt;
  std::vector<ApiError> errors;
  // A missing or null "errors" leaves the list empty, and the error then carries the status code
  // with no details. Entries that cannot be read give up on the envelope form altogether.
  if (const auto it = body.find("errors"); it != body.end() && !it->is_null()) {
    try {
      errors = it->get<std::vector<ApiError>>();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return core::Errorf("[status code %d] %w", status, core::Error(ErrorListText(errors)));
}

// A missing key, a null and a value that is not a string all read as "", so callers test for an
// empty ID and need not handle an exception.
std::string Member(const core::Json& json, const char* key) {
  const auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::string ApiBaseUrl() {
  return JoinUrl(core::ServiceEndpoint("CLOUDFLARE", kProductionHost), "client/v4");
}

void from_json(const core::Json& json, ApiError& error) {
  error.code = json.value("code", int64_t{0});
  error.message = json.value("message", std::string());
  if (const auto it = json.find("error_chain"); it != json.end() && it->is_array()) {
    // Recursive: the entries of a chain are ApiErrors too and may have chains of their own.
    error.error_chain = it->get<std::vector<ApiError>>();
  }
}

// Goes one level deep: the chain of a cause is read but not printed. An error 10 "bad record"
// caused by 20 "bad TTL" gives "10: bad record; 20: bad TTL".
std::string ErrorListText(const std::vector<ApiError>& errors) {
  std::string text;
  for (const ApiError& error : errors) {
    text += core::Sprintf("%d: %s", error.code, error.message);
    for (const ApiError& cause : error.error_chain) {
      text += core::Sprintf("; %d: %s", cause.code, cause.message);
    }
  }
  return text;
}

void from_json(const core::Json& json, Zone& zone) {
  zone.id = Member(json, "id");
  zone.name = Member(json, "name");
}

void from_json(const core::Json& json, Record& record) {
  record.id = Member(json, "id");
  record.name = Member(json, "name");
  record.type = Member(json, "type");
  record.comment = Member(json, "comment");
  record.content = Member(json, "content");
  // A ttl that is missing or not a number leaves the field as it was, 0 in a fresh Record.
  if (const auto it = json.find("ttl"); it != json.end() && it->is_number()) {
    record.ttl = it->get<int>();
  }
}

void to_json(core::Json& json, const Record& record) {
  // Starts from an explicit object so that a record with no fields set becomes {} and not null. A
  // ttl of 0 means unset and is left out as well.
  json = core::Json::object();
  if (!record.id.empty()) json["id"] = record.id;
  if (!record.name.empty()) json["name"] = record.name;
  if (record.ttl != 0) json["ttl"] = record.ttl;
  if (!record.type.empty()) json["type"] = record.type;
  if (!record.comment.empty()) json["comment"] = record.comment;
  if (!record.content.empty()) json["content"] = record.content;
}

core::Result<Client> Client::New(const Credentials& credentials,
                                 std::shared_ptr<const net::HttpClient> http,
                                 std::string base_url) {
  // A token wins: when it is set, the e-mail and key are not looked at, even if only one of them
  // is given.
  if (!credentials.auth_token.empty()) {
    return Client({{"Authorization", "Bearer " + credentials.auth_token}},
                  std::make_shared<const ClientTransport>(std::move(http)), std::move(base_url));
  }
  if (credentials.auth_email.empty() && credentials.auth_key.empty()) {
    return core::Fail("invalid credentials: authEmail, authKey or authToken must be set");
  }
  // The case of both being empty is handled above, so this catches exactly one missing.
  if (credentials.auth_email.empty() || credentials.auth_key.empty()) {
    return core::Fail("invalid credentials: authEmail and authKey must be set together");
  }
  return Client({{"X-Auth-Email", credentials.auth_email}, {"X-Auth-Key", credentials.auth_key}},
                NewTransport(std::move(http)), std::move(base_url));
}

// Takes the request as a Result so that callers can pass on what NewJsonRequest returns; a request
// that could not be built comes back as its error and nothing is sent. T is the type of the
// envelope's "result".
template <typename T>
core::Result<T> Client::Send(core::Result<net::HttpRequest> request) const {
  if (!request) return core::Fail(request.error());
  request->headers.emplace_back("User-Agent", UserAgent());
  for (const auto& header : auth_headers_) request->headers.push_back(header);
  auto envelope = api_.SendAs<Envelope<T>>(*request, {.service_error = EnvelopeError});
  if (!envelope) return core::Fail(envelope.error());
  return std::move(envelope->result);
}

core::Result<std::vector<Zone>> Client::ListZonesByName(std::string_view name) const {
  // The name goes through the query builder, not into the path, so it is encoded as a parameter
  // value.
  const std::string query = net::BuildQuery({{"name", std::string(name)}, {"per_page", "50"}});
  return Send<std::vector<Zone>>(NewJsonRequest("GET", JoinUrl(base_url_, "zones?" + query)));
}

core::Result<Record> Client::CreateDnsRecord(std::string_view zone_id, const Record& record) const {
  // The ID is escaped so that a character such as "/" in it stays within its path segment.
  const std::string path = "zones/" + net::PathEscape(zone_id) + "/dns_records";
  return Send<Record>(NewJsonRequest("POST", JoinUrl(base_url_, path), record));
}

core::Status Client::DeleteDnsRecord(std::string_view zone_id, std::string_view record_id) const {
  const std::string path =
      "zones/" + net::PathEscape(zone_id) + "/dns_records/" + net::PathEscape(record_id);
  // Read as plain JSON because the content of the result does not matter; the envelope must still
  // report success and hold a result, or the deletion counts as failed.
  auto deleted = Send<core::Json>(NewJsonRequest("DELETE", JoinUrl(base_url_, path)));
  if (!deleted) return core::Fail(deleted.error());
  return {};
}

}  // namespace quillon::dnsprov::cloudflare

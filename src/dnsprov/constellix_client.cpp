/*
 * Signs and sends the Constellix API calls and converts between their JSON and the domain and
 * record structs. A request passes from the REST client through the retrying transport to
 * TokenTransport, which adds the security token, and then to the plain transport. A failed status
 * becomes an ApiError, which the two searches inspect so that a 404 reads as "nothing found".
 * Domains and records without a positive id are refused while parsing, because later paths are
 * built from those ids.
 */
#include "dnsprov/constellix_client.h"

#include <charconv>
#include <chrono>

#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"
#include "dnsprov/debug_dump.h"
#include "net/url.h"

namespace quillon::dnsprov::constellix {
namespace {

using namespace std::chrono_literals;

constexpr char kProductionHost[] = "https://api.dns.constellix.com";
constexpr char kTokenHeader[] = "x-cns-security-token";

// Needs the system clock, since the token carries Unix time; a steady clock has no fixed relation
// to it.
int64_t UnixMillisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Signs every attempt afresh: the service refuses tokens whose time is too old, and a retry may
// come long after the first attempt.
class TokenTransport : public Transport {
 public:
  // An empty now_millis is replaced by the real clock, so Do can call it without a check. A caller
  // can pass a fixed clock to get predictable tokens.
  TokenTransport(std::shared_ptr<const Transport> inner, std::string api_key,
                 std::string secret_key, std::function<int64_t()> now_millis)
      : inner_(std::move(inner)),
        api_key_(std::move(api_key)),
        secret_key_(std::move(secret_key)),
        now_millis_(now_millis ? std::move(now_millis) : UnixMillisNow) {}

  core::Result<net::HttpResponse> Do(const net::HttpRequest& request) const override {
    // The token goes into a copy. The caller's request stays unsigned, so sending it again does
    // not pile up a second token header beside an old one.
    net::HttpRequest signed_request = request;
    signed_request.headers.emplace_back(kTokenHeader,
                                        SecurityToken(api_key_, secret_key_, now_millis_()));
    return inner_->Do(signed_request);
  }

 private:
  std::shared_ptr<const Transport> inner_;
  std::string api_key_;
  std::string secret_key_;
  std::function<int64_t()> now_millis_;
};

// {"errors":["...", ...]}; nullopt for any other body.
std::optional<std::vector<std::string>> ErrorList(std::string_view body) {
  auto json = core::ParseJson(body);
  if (!json || !json->is_object()) return std::nullopt;
  std::vector<std::string> list;
  const auto errors = json->find("errors");
  // An object with no "errors" field, or with a null one, is still a valid answer with an empty
  // list. Only a body of another shape gives nullopt, which makes StatusError quote the body
  // instead.
  if (errors == json->end() || errors->is_null()) return list;
  if (!errors->is_array()) return std::nullopt;
  for (const core::Json& error : *errors) {
    // One entry that is not text rejects the whole list, so no message is dropped silently.
    if (!error.is_string()) return std::nullopt;
    list.push_back(error.get<std::string>());
  }
  return list;
}

// Every failed status has a text of its own: no body, a body that is not the error list, or the
// list. The body comes trimmed.
core::Error StatusError(long status, std::string_view body) {
  // The status is set before the cases split, so each of the three errors carries it and
  // NotFound() works whatever the body was.
  ApiError detail;
  detail.status = status;
  if (body.empty()) {
    return core::Error::Typed(core::Sprintf("API error, status code: %d", status), detail);
  }
  auto errors = ErrorList(body);
  if (!errors) {
    return core::Error::Typed(
        core::Sprintf("API error: status code: %d: %v", status, core::AnswerExcerpt(body)), detail);
  }
  detail.errors = std::move(*errors);
  // The messages are joined in the order received: status 400 with ["bad name", "bad ttl"] gives
  // "400: bad name: bad ttl".
  std::string joined;
  for (const std::string& error : detail.errors) {
    if (!joined.empty()) joined += ": ";
    joined += error;
  }
  return core::Error::Typed(core::Sprintf("%d: %s", status, core::AnswerExcerpt(joined)),
                            std::move(detail));
}

// The path is relative to the base URL and has no slash at its end, so callers append
// "/search?..." or "/<record id>". Domain 42 gives "domains/42/records/txt".
std::string TxtPath(int64_t domain_id) {
  return core::Sprintf("domains/%d/records/txt", domain_id);
}

// Zero stands for a field that is missing or not an integer, such as the text "12" or 1.5. The id
// checks below rely on this when they refuse ids that are not positive.
int64_t Integer(const core::Json& json, const char* key) {
  const auto it = json.find(key);
  return it != json.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

}  // namespace

std::string ApiBaseUrl() {
  return JoinUrl(core::ServiceEndpoint("CONSTELLIX", kProductionHost), "v1");
}

std::string SecurityToken(std::string_view api_key, std::string_view secret_key,
                          int64_t unix_millis) {
  // The same decimal text is signed and sent as the last part of the token. If the two differed,
  // the signature would not match the time beside it.
  const std::string time = std::to_string(unix_millis);
  return core::Sprintf("%s:%s:%s", api_key,
                       crypto::Base64Encode(crypto::HmacSha1(secret_key, time)), time);
}

RetryPolicy DefaultRetryPolicy() {
  RetryPolicy policy;
  policy.wait_for = [](const net::HttpResponse& response) -> std::optional<core::Duration> {
    // Returning nullopt leaves the wait to the policy's usual rule; only a usable reset header on
    // a 429 overrides it.
    if (response.status != 429) return std::nullopt;
    const std::string reset = response.headers.Get("X-Ratelimit-Reset");
    int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(reset.data(), reset.data() + reset.size(), seconds);
    // The whole header must be a number: "5" is accepted, while an empty header, "5s", "1.5" or a
    // number too large for 64 bits is not.
    if (reset.empty() || ec != std::errc() || end != reset.data() + reset.size()) {
      return std::nullopt;
    }
    // A negative reset such as "-3" becomes a wait of zero seconds.
    return std::chrono::seconds(std::max<int64_t>(seconds, 0));
  };
  return policy;
}

void from_json(const core::Json& json, Domain& domain) {
  if (!json.is_object()) throw std::invalid_argument("a domain is not an object");
  domain.id = Integer(json, "id");
  domain.name = core::JsonText(json, "name");
  // Proof of a domain: its id; every later path is built from it.
  if (domain.id <= 0) throw std::invalid_argument("a domain without id");
}

void from_json(const core::Json& json, ValueEntry& value) {
  if (!json.is_object()) throw std::invalid_argument("a record value is not an object");
  value.value = core::JsonText(json, "value");
  const auto flag = json.find("disableFlag");
  // A missing flag or one that is not a boolean reads as false, so the value counts as not
  // disabled.
  value.disable_flag = flag != json.end() && flag->is_boolean() && flag->get<bool>();
}

void to_json(core::Json& json, const ValueEntry& value) {
  // The flag is written back along with the value, so an entry that was read as disabled stays so
  // when an update sends it again.
  json = {{"value", value.value}, {"disableFlag", value.disable_flag}};
}

void from_json(const core::Json& json, Record& record) {
  if (!json.is_object()) throw std::invalid_argument("a record is not an object");
  record.id = Integer(json, "id");
  record.name = core::JsonText(json, "name");
  // Proof of a record: its id; the update and the delete are addressed by it.
  if (record.id <= 0) throw std::invalid_argument("a record without id");
  // A missing TTL becomes 0 and is not an error; an update built from this record would send that
  // 0.
  record.ttl = static_cast<int>(Integer(json, "ttl"));
  // Both lists are filled by the same steps through pointers into the record. A field that is
  // absent or not an array leaves its list empty, while a malformed entry inside an array makes
  // the whole record fail.
  for (const auto& [key, field] :
       {std::pair{"value", &record.value}, std::pair{"roundRobin", &record.round_robin}}) {
    if (const auto it = json.find(key); it != json.end() && it->is_array()) {
      *field = it->get<std::vector<ValueEntry>>();
    }
  }
}

void to_json(core::Json& json, const RecordRequest& request) {
  // The id is not part of the body, as an update carries it in the path. The values go out under
  // "roundRobin" only.
  json = {{"name", request.name}, {"ttl", request.ttl}, {"roundRobin", request.round_robin}};
}

// The transports are built from the inside out, and their order matters: the retrying one must
// wrap the signing one. The other way round, a request would be signed once and each retry would
// repeat the old token. With only_200 set, another success status such as 201 is treated as a
// failure too.
Client::Client(std::string api_key, std::string secret_key,
               std::shared_ptr<const net::HttpClient> http, RetryPolicy retry, std::string base_url,
               std::function<int64_t()> now_millis)
    : rest_(std::move(base_url), {{"Content-Type", "application/json"}},
            std::make_shared<const RetryingTransport>(
                std::make_shared<const TokenTransport>(
                    NewTransport(HttpClientOr(std::move(http), 10s)), std::move(api_key),
                    std::move(secret_key), std::move(now_millis)),
                std::move(retry)),
            {.only_200 = true, .status_error = StatusError}) {}

core::Result<Domain> Client::GetDomainByName(std::string_view name) const {
  auto found = rest_.SendAs<std::vector<Domain>>(
      rest_.NewRequest("GET", "domains/search?" + net::BuildQuery({{"exact", std::string(name)}})));
  if (!found) {
    // Only a 404 is turned into an empty list, so that both forms of "no such domain" end in the
    // same message below. Failures without an ApiError and other statuses are passed on unchanged.
    const auto* api = found.error().Find<ApiError>();
    if (api == nullptr || !api->NotFound()) return core::Fail(found.error());
    found = std::vector<Domain>{};
  }
  if (found->empty()) return core::Fail(core::Sprintf("domain not found: %s", name));
  if (found->size() > 1) {
    std::string names;
    // The separator is left out before the first name, so two hits read "[a.com b.com]".
    for (const Domain& domain : *found) names += (names.empty() ? "" : " ") + domain.name;
    return core::Fail(core::Sprintf("multiple domains found: [%s]", names));
  }
  return found->front();
}

core::Result<std::vector<Record>> Client::SearchTxtRecords(int64_t domain_id,
                                                           std::string_view name) const {
  auto found = rest_.SendAs<std::vector<Record>>(rest_.NewRequest(
      "GET", TxtPath(domain_id) + "/search?" + net::BuildQuery({{"exact", std::string(name)}})));
  if (!found) {
    const auto* api = found.error().Find<ApiError>();
    // RecordAt takes an empty list as leave to create a record, so only a 404 may become one. Any
    // other failure falls through and is returned as it is.
    if (api != nullptr && api->NotFound()) return std::vector<Record>{};
  }
  return found;
}

core::Result<Record> Client::GetTxtRecord(int64_t domain_id, int64_t record_id) const {
  // Here a 404 remains an error, unlike in the search: the id is expected to name an existing
  // record.
  return rest_.SendAs<Record>(
      rest_.NewRequest("GET", TxtPath(domain_id) + core::Sprintf("/%d", record_id)));
}

core::Status Client::CreateTxtRecord(int64_t domain_id, const RecordRequest& record) const {
  // Only success or failure is returned, not the new record's id; a later clean-up finds the
  // record again by its name.
  return rest_.SendOnly(rest_.NewRequest("POST", TxtPath(domain_id), record));
}

core::Status Client::UpdateTxtRecord(int64_t domain_id, int64_t record_id,
                                     const RecordRequest& record) const {
  // The body holds the list of values the record is to have afterwards, not just a change. CleanUp
  // removes one value by leaving it out.
  return rest_.SendOnly(
      rest_.NewRequest("PUT", TxtPath(domain_id) + core::Sprintf("/%d", record_id), record));
}

core::Status Client::DeleteTxtRecord(int64_t domain_id, int64_t record_id) const {
  // Removes the record with all its values, which is why CleanUp calls it only when a single value
  // is left.
  return rest_.SendOnly(
      rest_.NewRequest("DELETE", TxtPath(domain_id) + core::Sprintf("/%d", record_id)));
}

}  // namespace quillon::dnsprov::constellix

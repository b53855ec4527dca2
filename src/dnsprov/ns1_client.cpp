/*
 * Maps record and zone operations onto NS1's REST paths and converts between JSON and the Zone and
 * Record types. Answers that are read pass through the from_json functions, which throw when the
 * part that proves the answer is absent. Writes pass through to_json and take their path from the
 * Record itself, so its zone, domain and type must be filled in before CreateRecord or
 * UpdateRecord is called.
 */
#include "dnsprov/ns1_client.h"

#include <chrono>
#include <optional>
#include <stdexcept>

#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "dnsprov/debug_dump.h"
#include "dnsprov/json_fields.h"
#include "net/url.h"

namespace quillon::dnsprov::ns1 {
namespace {

using namespace std::chrono_literals;

constexpr char kProductionHost[] = "https://api.nsone.net";

// {"message": "..."} as "[status code: %d] <message>"; the status stays readable.
std::optional<core::Error> ServiceError(long status, const core::Json& body) {
  // Only a JSON object can hold a message. For another body no error is made here, so this
  // function attaches no ApiError to it either.
  if (!body.is_object()) return std::nullopt;
  ApiError detail;
  detail.status = status;
  return core::Error::Typed(core::Sprintf("[status code: %d] %s", status,
                                          core::AnswerExcerpt(TextField(body, "message"))),
                            detail);
}

// Each part is escaped on its own, so a slash inside a name cannot add a path segment. The domain
// is the full name, so the zone shows up twice: zones/example.com/_acme-challenge.example.com/TXT.
std::string RecordPath(std::string_view zone, std::string_view domain, std::string_view type) {
  return "zones/" + net::PathEscape(zone) + "/" + net::PathEscape(domain) + "/" +
         net::PathEscape(type);
}

}  // namespace

std::string ApiBaseUrl() { return JoinUrl(core::ServiceEndpoint("NS1", kProductionHost), "v1/"); }

// A conversion has no return value to fail with, so it reports an unusable answer by throwing.
void from_json(const core::Json& json, Zone& zone) {
  if (!json.is_object()) throw std::invalid_argument("a zone is not an object");
  zone.zone = TextField(json, "zone");
  // Proof of a zone: its name.
  if (zone.zone.empty()) throw std::invalid_argument("a zone without its name");
}

void from_json(const core::Json& json, Record& record) {
  if (!json.is_object()) throw std::invalid_argument("a record is not an object");
  record.zone = TextField(json, "zone");
  record.domain = TextField(json, "domain");
  record.type = TextField(json, "type");
  record.ttl = static_cast<int>(IntField(json, "ttl"));
  // Proof of a record: its answers list; updating a record read without it would drop them.
  const auto answers = json.find("answers");
  if (answers == json.end() || !answers->is_array()) {
    throw std::invalid_argument("a record without answers");
  }
  record.answers = answers->get<std::vector<core::Json>>();
}

void to_json(core::Json& json, const Record& record) {
  // An update consists of these fields alone: other members of the record as NS1 gave it are not
  // read by from_json and so are not sent back.
  json = {{"zone", record.zone},
          {"domain", record.domain},
          {"type", record.type},
          {"answers", record.answers}};
  if (record.ttl != 0) json["ttl"] = record.ttl;
}

core::Json TextAnswer(std::string_view text) {
  // The text "abc" becomes {"answer":["abc"]}. The provider's CleanUp compares this inner array as
  // a whole, so adding and removing must both build it here.
  return {{"answer", core::Json::array({std::string(text)})}};
}

// The key is needed twice, as the header's value and as the text to mask in the dump, so it is
// copied and not moved.
Client::Client(std::string api_key, std::shared_ptr<const net::HttpClient> http,
               std::string base_url)
    : rest_(std::move(base_url), {{"X-NSONE-Key", api_key}},
            NewTransport(HttpClientOr(std::move(http), 10s), {{api_key, "***"}}),
            {.service_error = ServiceError}) {}

core::Result<Zone> Client::GetZone(std::string_view zone) const {
  return rest_.SendAs<Zone>(rest_.NewRequest("GET", "zones/" + net::PathEscape(zone)));
}

core::Result<Record> Client::GetRecord(std::string_view zone, std::string_view domain,
                                       std::string_view type) const {
  return rest_.SendAs<Record>(rest_.NewRequest("GET", RecordPath(zone, domain, type)));
}

core::Status Client::CreateRecord(const Record& record) const {
  return rest_.SendOnly(
      rest_.NewRequest("PUT", RecordPath(record.zone, record.domain, record.type), record));
}

// Sends the list of answers as a whole, so the record passed in must also hold the answers that
// are to stay.
core::Status Client::UpdateRecord(const Record& record) const {
  return rest_.SendOnly(
      rest_.NewRequest("POST", RecordPath(record.zone, record.domain, record.type), record));
}

core::Status Client::DeleteRecord(std::string_view zone, std::string_view domain,
                                  std::string_view type) const {
  return rest_.SendOnly(rest_.NewRequest("DELETE", RecordPath(zone, domain, type)));
}

}  // namespace quillon::dnsprov::ns1

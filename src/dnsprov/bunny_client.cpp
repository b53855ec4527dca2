/*
 * Talks to the Bunny DNS API and converts between its JSON and the Zone and Record structs.
 * ListZones walks the pages and returns the zones together with their records, while AddRecord and
 * DeleteRecord address a record through its zone's numeric ID. The JSON readers throw on a value
 * of the wrong shape, and ListZones turns that into an error result. ServiceError is handed to the
 * REST client so that a failed answer can carry Bunny's own error text.
 */
#include "dnsprov/bunny_client.h"

#include <array>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "core/ascii.h"
#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "dnsprov/debug_dump.h"
#include "dnsprov/json_fields.h"
#include "dnsprov/json_request.h"

namespace quillon::dnsprov::bunny {
namespace {

using namespace std::chrono_literals;

constexpr char kProductionHost[] = "https://api.bunny.net";
// The most zones one page may hold.
constexpr int kPerPage = 1000;

// Bunny's type names in the order of their numbers: newer answers name the type instead.
constexpr std::array<std::string_view, 16> kTypeNames = {
    "A",   "AAAA", "CNAME", "TXT",    "MX", "Redirect", "Flatten", "PullZone",
    "SRV", "CAA",  "PTR",   "Script", "NS", "SVCB",     "HTTPS",   "TLSA"};

// Reads the record type in either form the service uses, a number or a name. Without a "Type" the
// result is -1, which equals no real type, so such a record is never taken for a TXT record.
int TypeOf(const core::Json& json) {
  const core::Json* type = FindFold(json, "Type");
  if (type == nullptr) return -1;
  if (type->is_string()) {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
      // The position in kTypeNames is the type number, so the order of that table must not change:
      // "txt" matches index 3, which is kTypeTxt.
      if (core::EqualFold(type->get<std::string>(), kTypeNames[i])) return static_cast<int>(i);
    }
  }
  return static_cast<int>(IntField(json, "Type", -1));
}

std::optional<core::Error> ServiceError(long status, const core::Json& body) {
  // A body that is not a JSON object has no Bunny error fields to read, so no service error is
  // made from it.
  if (!body.is_object()) return std::nullopt;
  return core::Errorf("[status code: %d] %w", status, core::Error(ErrorBodyText(body)));
}

std::string RecordsPath(int64_t zone_id) { return core::Sprintf("dnszone/%d/records", zone_id); }

}  // namespace

std::string ApiBaseUrl() { return core::ServiceEndpoint("BUNNY", kProductionHost); }

void from_json(const core::Json& json, Record& record) {
  if (!json.is_object()) throw std::invalid_argument("a record is not an object");
  record.id = IntField(json, "Id");
  record.type = TypeOf(json);
  record.name = TextField(json, "Name");
  record.value = TextField(json, "Value");
  record.ttl = static_cast<int>(IntField(json, "Ttl"));
}

void to_json(core::Json& json, const Record& record) {
  // The Id is left out because a new record has none yet; AddRecord reads it from the answer.
  json = {
      {"Type", record.type}, {"Name", record.name}, {"Value", record.value}, {"Ttl", record.ttl}};
}

void from_json(const core::Json& json, Zone& zone) {
  if (!json.is_object()) throw std::invalid_argument("a zone is not an object");
  zone.id = IntField(json, "Id");
  zone.domain = TextField(json, "Domain");
  // A zone without a "Records" array is still a valid zone with an empty list. One malformed
  // record inside the array, however, throws and fails the whole zone.
  if (const core::Json* records = FindFold(json, "Records"); records && records->is_array()) {
    zone.records = records->get<std::vector<Record>>();
  }
}

std::string ErrorBodyText(const core::Json& body) {
  const std::string key = TextField(body, "ErrorKey");
  const std::string message = TextField(body, "Message");
  const std::string field = TextField(body, "Field");
  // The separator appears only when both parts are there: key "invalid" and message "bad value"
  // give "invalid: bad value", and with one of them empty the other stands alone. A field "Name"
  // then adds " (field Name)".
  std::string text = key.empty() ? message : message.empty() ? key : key + ": " + message;
  if (!field.empty()) text += core::Sprintf(" (field %s)", field);
  return core::AnswerExcerpt(text);
}

Client::Client(std::string api_key, std::shared_ptr<const net::HttpClient> http,
               std::string base_url)
    : rest_(std::move(base_url), {{"AccessKey", api_key}, {"User-Agent", UserAgent()}},
            NewTransport(HttpClientOr(std::move(http), 30s), {{api_key, "***"}}),
            {.service_error = ServiceError}) {}

// Collects the pages in order, starting at page 1; 2300 zones at 1000 a page take three requests.
// An error on any page drops what was collected, because with a partial list TargetOf could miss
// the right zone or settle for a shorter parent.
core::Result<std::vector<Zone>> Client::ListZones() const {
  std::vector<Zone> zones;
  for (int page = 1;; ++page) {
    auto answer = rest_.Send(
        rest_.NewRequest("GET", core::Sprintf("dnszone?page=%d&perPage=%d", page, kPerPage)));
    if (!answer) return core::Fail(answer.error());
    // Proof of the listing: its Items; an answer without them is no empty account.
    const core::Json* items = FindFold(*answer, "Items");
    if (items == nullptr || !items->is_array()) {
      return core::Fail("unable to read the zone list: the answer has no Items");
    }
    try {
      for (const core::Json& item : *items) zones.push_back(item.get<Zone>());
    } catch (const std::exception& e) {
      return core::Fail(core::Errorf("unable to read the zone list: %w", core::Error(e.what())));
    }
    // A missing or non-boolean "HasMoreItems" counts as the last page.
    const core::Json* more = FindFold(*answer, "HasMoreItems");
    // A page without items ends the walk too, so a service that keeps saying "more" cannot loop.
    if (more == nullptr || !more->is_boolean() || !more->get<bool>() || items->empty()) break;
  }
  return zones;
}

core::Result<Record> Client::AddRecord(int64_t zone_id, const Record& record) const {
  // Proof: the created record with its Id.
  auto added = rest_.SendAs<Record>(rest_.NewRequest("PUT", RecordsPath(zone_id), record));
  // An Id of zero or less turns even a successful answer into an error, so Present can rely on the
  // result alone and needs no check of its own.
  if (added && added->id <= 0) return core::Fail("the answer names no record Id");
  return added;
}

core::Status Client::DeleteRecord(int64_t zone_id, int64_t record_id) const {
  // Zone 12 and record 345 give the path "dnszone/12/records/345".
  return rest_.SendOnly(
      rest_.NewRequest("DELETE", core::Sprintf("%s/%d", RecordsPath(zone_id), record_id)));
}

}  // namespace quillon::dnsprov::bunny

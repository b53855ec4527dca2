/*
 * Speaks the G-Core DNS API for zones and TXT record sets. Requests go through one RestClient, and
 * the JSON functions turn bodies into Zone and RRSet and back. Because a PUT replaces a whole set,
 * adding or removing one value first reads the set and then writes the merged or reduced list.
 * StatusError attaches the HTTP status to failures, which is how the removal paths recognise a set
 * that is already gone.
 */
#include "dnsprov/gcore_client.h"

#include <chrono>

#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "dnsprov/debug_dump.h"
#include "net/url.h"

namespace quillon::dnsprov::gcore {
namespace {

using namespace std::chrono_literals;

constexpr char kProductionHost[] = "https://api.gcore.com";

// {"error":"..."} as "<status>: <message>", any other body as it came.
core::Error StatusError(long status, std::string_view body) {
  auto json = core::ParseJson(body);
  // The tests run left to right, so the key is looked up only in a parsed object that has it.
  // Status 404 with {"error":"zone not found"} becomes "404: zone not found".
  const bool decoded =
      json && json->is_object() && json->contains("error") && (*json)["error"].is_string();
  const std::string message =
      core::AnswerExcerpt(decoded ? (*json)["error"].get<std::string>() : std::string(body));
  // The status travels as a typed payload, so callers test the number through Find<ApiError>
  // instead of parsing the message.
  ApiError detail;
  detail.status = status;
  return core::Error::Typed(core::Sprintf("%d: %s", status, message), detail);
}

std::string TxtPath(std::string_view zone, std::string_view name) {
  // Zone "example.com" and name "_acme-challenge.example.com" give
  // "v2/zones/example.com/_acme-challenge.example.com/TXT": the name is the full one, not relative
  // to the zone.
  return "v2/zones/" + net::PathEscape(zone) + "/" + net::PathEscape(name) + "/TXT";
}

}  // namespace

std::string ApiBaseUrl() { return JoinUrl(core::ServiceEndpoint("GCORE", kProductionHost), "dns"); }

void from_json(const core::Json& json, Zone& zone) {
  if (!json.is_object()) throw std::invalid_argument("a zone is not an object");
  zone.name = core::JsonText(json, "name");
  // Proof of a zone: its name; every later path is built from it.
  if (zone.name.empty()) throw std::invalid_argument("a zone without name");
}

void from_json(const core::Json& json, RRSet& set) {
  if (!json.is_object()) throw std::invalid_argument("a record set is not an object");
  // A missing or non-integer ttl leaves the default 0.
  if (const auto ttl = json.find("ttl"); ttl != json.end() && ttl->is_number_integer()) {
    set.ttl = ttl->get<int>();
  }
  // Proof of a record set: its resource_records list (null reads as empty).
  const auto records = json.find("resource_records");
  if (records == json.end()) throw std::invalid_argument("a record set without resource_records");
  if (records->is_null()) return;
  // The conversion throws if the list is no array.
  for (const core::Json& record : records->get<std::vector<core::Json>>()) {
    ResourceRecord entry;
    // A record without content still becomes an entry, with an empty list, so the number of
    // records matches the answer.
    if (const auto content = record.find("content"); content != record.end()) {
      entry.content = content->get<std::vector<core::Json>>();
    }
    set.records.push_back(std::move(entry));
  }
}

void to_json(core::Json& json, const RRSet& set) {
  core::Json records = core::Json::array();
  for (const ResourceRecord& record : set.records) records.push_back({{"content", record.content}});
  // One value "abc" with TTL 120 is sent as {"ttl":120,"resource_records":[{"content":["abc"]}]}.
  json = {{"ttl", set.ttl}, {"resource_records", std::move(records)}};
}

Client::Client(std::string api_token, std::shared_ptr<const net::HttpClient> http,
               std::string base_url)
    : rest_(std::move(base_url), {{"Authorization", "APIKey " + api_token}},
            NewTransport(HttpClientOr(std::move(http), 10s)), {.status_error = StatusError}) {}

core::Result<Zone> Client::GetZone(std::string_view name) const {
  return rest_.SendAs<Zone>(rest_.NewRequest("GET", "v2/zones/" + net::PathEscape(name)));
}

core::Result<RRSet> Client::GetTxtRRSet(std::string_view zone, std::string_view name) const {
  return rest_.SendAs<RRSet>(rest_.NewRequest("GET", TxtPath(zone, name)));
}

core::Status Client::AddTxtRRSet(std::string_view zone, std::string_view name,
                                 std::string_view value, int ttl) const {
  // One record whose content is a single string; RemoveFromTxtRRSet compares against exactly this
  // shape, so the two must change together.
  RRSet set{.ttl = ttl, .records = {{.content = {core::Json(std::string(value))}}}};
  auto existing = GetTxtRRSet(zone, name);
  if (!existing || existing->records.empty()) {
    return rest_.SendOnly(rest_.NewRequest("POST", TxtPath(zone, name), set));
  }
  // With "a" and "b" present and "c" new, the PUT carries c, a, b. The existing records must be
  // included, or the PUT would drop them.
  set.records.insert(set.records.end(), existing->records.begin(), existing->records.end());
  return rest_.SendOnly(rest_.NewRequest("PUT", TxtPath(zone, name), set));
}

core::Status Client::DeleteTxtRRSet(std::string_view zone, std::string_view name) const {
  auto deleted = rest_.SendOnly(rest_.NewRequest("DELETE", TxtPath(zone, name)));
  if (deleted) return {};
  // A 404 means the goal is already reached, so deleting twice succeeds.
  if (const auto* api = deleted.error().Find<ApiError>(); api && api->status == 404) {
    return {};
  }
  return core::Fail(core::Errorf("delete record request: %w", deleted.error()));
}

core::Status Client::RemoveFromTxtRRSet(std::string_view zone, std::string_view name,
                                        std::string_view value) const {
  auto existing = GetTxtRRSet(zone, name);
  if (!existing) {
    if (const auto* api = existing.error().Find<ApiError>(); api && api->status == 404) return {};
    return core::Fail(core::Errorf("delete record request: %w", existing.error()));
  }
  // Copies the TTL too, so writing the rest back leaves the set's TTL as it was read.
  RRSet kept = *existing;
  const std::vector<core::Json> ours = {core::Json(std::string(value))};
  // The whole content list must equal ours: a record holding our text plus a second one stays.
  // Duplicates of our value all go. When nothing matched, no write is sent.
  if (std::erase_if(kept.records, [&](const ResourceRecord& r) { return r.content == ours; }) ==
      0) {
    return {};
  }
  // Of [ours, a] the PUT below keeps [a]; [ours] alone ends in a DELETE.
  if (kept.records.empty()) return DeleteTxtRRSet(zone, name);
  auto put = rest_.SendOnly(rest_.NewRequest("PUT", TxtPath(zone, name), kept));
  if (!put) return core::Fail(core::Errorf("delete record request: %w", put.error()));
  return {};
}

}  // namespace quillon::dnsprov::gcore

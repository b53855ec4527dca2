/*
 * Reads, replaces and deletes the GoDaddy record set of one name and type. The three calls share
 * the path built by RecordsPath and one RestClient that carries the credentials header. DNSRecord
 * passes through from_json on reading and to_json on writing, so records fetched by GetRecords can
 * be sent back by UpdateTxtRecords. Error bodies are turned into text by ServiceError and
 * ErrorBodyText.
 */
#include "dnsprov/godaddy_client.h"

#include <chrono>

#include "core/env.h"
#include "core/format.h"
#include "dnsprov/debug_dump.h"
#include "net/url.h"

namespace quillon::dnsprov::godaddy {
namespace {

using namespace std::chrono_literals;

constexpr char kProductionHost[] = "https://api.godaddy.com";

std::optional<core::Error> ServiceError(long status, const core::Json& body) {
  // A body that is no object holds no code or message to report. Otherwise status 404 with code
  // "NOT_FOUND" and message "no domain" reads "[status code: 404] NOT_FOUND: no domain".
  if (!body.is_object()) return std::nullopt;
  return core::Errorf("[status code: %d] %w", status, core::Error(ErrorBodyText(body)));
}

std::string RecordsPath(std::string_view domain, std::string_view type, std::string_view name) {
  // Domain "example.com", type "TXT" and name "_acme-challenge" give
  // "v1/domains/example.com/records/TXT/_acme-challenge": here the name is relative to the zone.
  return "v1/domains/" + net::PathEscape(domain) + "/records/" + net::PathEscape(type) + "/" +
         net::PathEscape(name);
}

int Number(const core::Json& json, const char* key) {
  const auto it = json.find(key);
  // Absent keys, strings and fractions read as 0: "ttl":600 gives 600, "ttl":"600" gives 0.
  // to_json in turn leaves a 0 out.
  return it != json.end() && it->is_number_integer() ? it->get<int>() : 0;
}

}  // namespace

std::string ApiBaseUrl() { return core::ServiceEndpoint("GODADDY", kProductionHost); }

void from_json(const core::Json& json, DNSRecord& record) {
  // Throwing is how a from_json conversion reports failure; only a non-object is refused.
  if (!json.is_object()) throw std::invalid_argument("a record is not an object");
  record.type = core::JsonText(json, "type");
  record.name = core::JsonText(json, "name");
  record.data = core::JsonText(json, "data");
  record.ttl = Number(json, "ttl");
  record.priority = Number(json, "priority");
  record.port = Number(json, "port");
  record.protocol = core::JsonText(json, "protocol");
  record.service = core::JsonText(json, "service");
  record.weight = Number(json, "weight");
}

void to_json(core::Json& json, const DNSRecord& record) {
  // Starts as an object so that a record with no fields set becomes {} and not null.
  json = core::Json::object();
  if (!record.type.empty()) json["type"] = record.type;
  if (!record.name.empty()) json["name"] = record.name;
  if (!record.data.empty()) json["data"] = record.data;
  // Zero stands for "not set", so a TXT record goes out without priority, port or weight. A real
  // priority of 0 is left out as well.
  if (record.ttl != 0) json["ttl"] = record.ttl;
  if (record.priority != 0) json["priority"] = record.priority;
  if (record.port != 0) json["port"] = record.port;
  if (!record.protocol.empty()) json["protocol"] = record.protocol;
  if (!record.service.empty()) json["service"] = record.service;
  if (record.weight != 0) json["weight"] = record.weight;
}

std::string ErrorBodyText(const core::Json& body) {
  std::string text =
      core::Sprintf("%s: %s", core::JsonText(body, "code"), core::JsonText(body, "message"));
  const auto fields = body.find("fields");
  // Without a usable "fields" list the text ends after code and message.
  if (fields == body.end() || !fields->is_array()) return text;
  for (const core::Json& field : *fields) {
    // Entries that are no objects are skipped, and the remaining ones are still reported.
    if (!field.is_object()) continue;
    text +=
        core::Sprintf(" [%s: %s", core::JsonText(field, "code"), core::JsonText(field, "message"));
    // A field with code "E1", message "too low" and path "ttl" adds " [E1: too low (path=ttl)]";
    // an empty path or pathRelated adds no parentheses.
    if (const std::string path = core::JsonText(field, "path"); !path.empty()) {
      text += core::Sprintf(" (path=%s)", path);
    }
    if (const std::string related = core::JsonText(field, "pathRelated"); !related.empty()) {
      text += core::Sprintf(" (pathRelated=%s)", related);
    }
    text += "]";
  }
  return text;
}

// The key pair is formatted into the Authorization header once, so each request sends it without
// the methods below handling credentials.
Client::Client(std::string api_key, std::string api_secret,
               std::shared_ptr<const net::HttpClient> http, std::string base_url)
    : rest_(std::move(base_url),
            {{"Authorization", core::Sprintf("sso-key %s:%s", api_key, api_secret)}},
            NewTransport(HttpClientOr(std::move(http), 5s)), {.service_error = ServiceError}) {}

core::Result<std::vector<DNSRecord>> Client::GetRecords(std::string_view domain,
                                                        std::string_view type,
                                                        std::string_view name) const {
  // Each array element goes through from_json above.
  return rest_.SendAs<std::vector<DNSRecord>>(
      rest_.NewRequest("GET", RecordsPath(domain, type, name)));
}

core::Status Client::UpdateTxtRecords(const std::vector<DNSRecord>& records,
                                      std::string_view domain, std::string_view type,
                                      std::string_view name) const {
  // The list becomes the new content of the set, so callers must include every record that is to
  // stay.
  return rest_.SendOnly(rest_.NewRequest("PUT", RecordsPath(domain, type, name), records));
}

core::Status Client::DeleteTxtRecords(std::string_view domain, std::string_view type,
                                      std::string_view name) const {
  // Removes other records of that name and type too, so it fits only when none of them should
  // remain.
  return rest_.SendOnly(rest_.NewRequest("DELETE", RecordsPath(domain, type, name)));
}

}  // namespace quillon::dnsprov::godaddy

/*
 * Translates record changes into Spaceship REST requests and the service's error bodies into
 * readable errors. Both changes use the same path and the same RestClient, which holds the base
 * URL, the two credential headers and the rule for success. Records become JSON through to_json,
 * which the JSON library finds by itself when a record list is converted.
 */
#include "dnsprov/spaceship_client.h"

#include <chrono>

#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "dnsprov/debug_dump.h"
#include "net/url.h"

namespace quillon::dnsprov::spaceship {
namespace {

using namespace std::chrono_literals;

constexpr char kProductionHost[] = "https://spaceship.dev";

// A body that is not an object has no error fields to read, so no service error is made from it.
std::optional<core::Error> ServiceError(long, const core::Json& body) {
  if (!body.is_object()) return std::nullopt;
  return core::Error(core::AnswerExcerpt(ErrorBodyText(body)));
}

std::string RecordsPath(std::string_view domain) {
  return "dns/records/" + net::PathEscape(domain);
}

}  // namespace

std::string ApiBaseUrl() {
  return JoinUrl(core::ServiceEndpoint("SPACESHIP", kProductionHost), "api/v1/");
}

void to_json(core::Json& json, const Record& record) {
  json = {{"type", record.type},
          {"name", record.name},
          {record.type == "CNAME" ? "cname" : "value", record.value}};
  if (record.ttl != 0) json["ttl"] = record.ttl;
}

// A detail of "Invalid" with one entry of field "ttl" and details "too low" gives "Invalid, ttl:
// too low". Without a data array the detail stands alone.
std::string ErrorBodyText(const core::Json& body) {
  std::string text = core::JsonText(body, "detail");
  const auto data = body.find("data");
  if (data == body.end() || !data->is_array()) return text;
  for (const core::Json& entry : *data) {
    if (!entry.is_object()) continue;
    text +=
        core::Sprintf(", %s: %s", core::JsonText(entry, "field"), core::JsonText(entry, "details"));
  }
  return text;
}

Client::Client(std::string api_key, std::string api_secret,
               std::shared_ptr<const net::HttpClient> http, std::string base_url)
    : rest_(std::move(base_url),
            {{"X-Api-Key", std::move(api_key)}, {"X-Api-Secret", std::move(api_secret)}},
            // Proof of every call: status 204, the service's only answer to a change.
            NewTransport(HttpClientOr(std::move(http), 10s)),
            {.only_status = 204, .service_error = ServiceError}) {}

core::Status Client::AddRecords(std::string_view domain, const std::vector<Record>& records) const {
  const core::Json items = {{"items", records}};
  return rest_.SendOnly(rest_.NewRequest("PUT", RecordsPath(domain), items));
}

core::Status Client::DeleteRecords(std::string_view domain,
                                   const std::vector<Record>& records) const {
  // The vector converts to a bare JSON array, unlike the object around "items" in AddRecords.
  return rest_.SendOnly(rest_.NewRequest("DELETE", RecordsPath(domain), records));
}

}  // namespace quillon::dnsprov::spaceship

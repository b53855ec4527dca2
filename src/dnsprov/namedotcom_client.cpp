/*
 * Turns the provider's calls into name.com REST requests and their JSON answers into Domain,
 * Record and RecordPage values. Each Client method builds a path from DomainPath and sends it
 * through the shared RestClient, which carries the login header. The from_json and to_json
 * overloads define the mapping in both directions, and ServiceError shapes failed answers so that
 * callers can read the HTTP status.
 */
#include "dnsprov/namedotcom_client.h"

#include <chrono>
#include <optional>
#include <stdexcept>

#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "crypto/encoding.h"
#include "dnsprov/debug_dump.h"
#include "dnsprov/json_fields.h"
#include "net/url.h"

namespace quillon::dnsprov::namedotcom {
namespace {

using namespace std::chrono_literals;

constexpr char kProductionHost[] = "https://api.name.com";

// Keeps the status both in the text and in the ApiError payload; the provider's parent-domain
// search depends on the payload, not on the wording. A body that is no JSON object yields nothing
// here, so no ApiError is attached.
std::optional<core::Error> ServiceError(long status, const core::Json& body) {
  if (!body.is_object()) return std::nullopt;
  ApiError detail;
  detail.status = status;
  return core::Error::Typed(
      core::Sprintf("[status code: %d] %s", status, core::AnswerExcerpt(ErrorBodyText(body))),
      detail);
}

// Escaping keeps the domain a single path segment. The API version is part of this path, so the
// base address must not contain it.
std::string DomainPath(std::string_view domain) { return "v4/domains/" + net::PathEscape(domain); }

}  // namespace

std::string ApiBaseUrl() { return core::ServiceEndpoint("NAMEDOTCOM", kProductionHost); }

void from_json(const core::Json& json, Domain& domain) {
  if (!json.is_object()) throw std::invalid_argument("a domain is not an object");
  domain.domain_name = TextField(json, "domainName");
  // Proof of a domain: its name; the record names are made relative to it.
  if (domain.domain_name.empty()) throw std::invalid_argument("a domain without domainName");
}

// Used for listed records and for the answer to a creation alike, where the provider then checks
// `id`. The id stays 64 bits wide, while the TTL is narrowed to int.
void from_json(const core::Json& json, Record& record) {
  if (!json.is_object()) throw std::invalid_argument("a record is not an object");
  record.id = IntField(json, "id");
  record.domain_name = TextField(json, "domainName");
  record.host = TextField(json, "host");
  record.fqdn = TextField(json, "fqdn");
  record.type = TextField(json, "type");
  record.answer = TextField(json, "answer");
  record.ttl = static_cast<int>(IntField(json, "ttl"));
}

// The id, domain name and fqdn are not sent: the domain is already in the request path. A record
// for the domain itself has an empty host and so goes out without "host".
void to_json(core::Json& json, const Record& record) {
  json = core::Json::object();
  if (!record.host.empty()) json["host"] = record.host;
  if (!record.type.empty()) json["type"] = record.type;
  if (!record.answer.empty()) json["answer"] = record.answer;
  if (record.ttl != 0) json["ttl"] = record.ttl;
}

void from_json(const core::Json& json, RecordPage& page) {
  if (!json.is_object()) throw std::invalid_argument("a record list is not an object");
  // A missing "records" field, or one that is no array, leaves the list untouched, which for a
  // fresh page means empty and not an error.
  if (const core::Json* records = FindFold(json, "records"); records && records->is_array()) {
    // Each element goes through Record's from_json, so a single element that is no object fails
    // the whole page.
    page.records = records->get<std::vector<Record>>();
  }
  page.next_page = static_cast<int>(IntField(json, "nextPage"));
}

// "Not Found" with details "no such domain" gives "Not Found: no such domain".
std::string ErrorBodyText(const core::Json& body) {
  const std::string message = TextField(body, "message");
  const std::string details = TextField(body, "details");
  return details.empty() ? message : message + ": " + details;
}

// The basic authentication value is computed once here and sent with the client's requests, so
// changed credentials need a new Client. The token is also handed to the transport with "***" as
// its replacement in the debug dump.
Client::Client(std::string username, std::string api_token,
               std::shared_ptr<const net::HttpClient> http, std::string server)
    : rest_(server.empty() ? ApiBaseUrl() : std::move(server),
            {{"Authorization", "Basic " + crypto::Base64Encode(username + ":" + api_token)}},
            NewTransport(HttpClientOr(std::move(http), 10s), {{api_token, "***"}}),
            {.service_error = ServiceError}) {}

core::Result<Domain> Client::GetDomain(std::string_view domain) const {
  return rest_.SendAs<Domain>(rest_.NewRequest("GET", DomainPath(domain)));
}

// The caller drives the paging: it starts at page 1 and passes on the `next_page` of the previous
// answer.
core::Result<RecordPage> Client::ListRecords(std::string_view domain, int page) const {
  return rest_.SendAs<RecordPage>(
      rest_.NewRequest("GET", core::Sprintf("%s/records?page=%d", DomainPath(domain), page)));
}

// The body is written by to_json, and the answer is read back as a Record to give the caller the
// new id.
core::Result<Record> Client::CreateRecord(std::string_view domain, const Record& record) const {
  return rest_.SendAs<Record>(rest_.NewRequest("POST", DomainPath(domain) + "/records", record));
}

// `id` must come from a listed or created record; the answer's body is not turned into a value.
core::Status Client::DeleteRecord(std::string_view domain, int64_t id) const {
  return rest_.SendOnly(
      rest_.NewRequest("DELETE", core::Sprintf("%s/records/%d", DomainPath(domain), id)));
}

}  // namespace quillon::dnsprov::namedotcom

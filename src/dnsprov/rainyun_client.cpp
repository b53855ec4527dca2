/*
 * Turns the domain and record calls into REST requests and judges each answer by its JSON
 * envelope. A call builds its path, lets the shared RestClient add the API key header, and names a
 * result type for SendAs; converting the answer to that type runs the envelope check. Listings
 * convert to RowList and changes to Change, so both pass through CheckCode. The conversions reject
 * bad input by throwing, which callers receive as a failed Result. AddRecord hands back no ID, so
 * the one DeleteRecord needs has to come from ListRecords.
 */
#include "dnsprov/rainyun_client.h"

#include <chrono>

#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "dnsprov/debug_dump.h"
#include "net/url.h"

namespace quillon::dnsprov::rainyun {
namespace {

using namespace std::chrono_literals;

constexpr char kProductionHost[] = "https://api.v2.rainyun.com";

// The domain list's options, sent as the service's own example writes them.
constexpr char kDomainListOptions[] =
    R"({"columnFilters":{"domains.Domain":""},"sort":[],"page":1,"perPage":100})";

// Builds the error text from the envelope: code 401 with message "denied" reads "401: denied", and
// a code that is missing or not an integer is shown as 0. A body that is not an object gives no
// service error at all.
std::optional<core::Error> ServiceError(long, const core::Json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto code = body.find("code");
  return core::Error(core::Sprintf(
      "%d: %s", code != body.end() && code->is_number_integer() ? code->get<int64_t>() : 0,
      core::AnswerExcerpt(core::JsonText(body, "message"))));
}

// Proof of every call: the envelope's code 200 (the service answers failures with other codes,
// sometimes under status 200).
void CheckCode(const core::Json& envelope) {
  if (!envelope.is_object()) throw std::invalid_argument("the answer is not an envelope object");
  const auto code = envelope.find("code");
  // The type is tested before the value, so a code sent as the string "200" is refused just like a
  // missing one or the number 500.
  if (code == envelope.end() || !code->is_number_integer() || code->get<int64_t>() != 200) {
    throw std::invalid_argument("the envelope does not carry code 200");
  }
}

// The envelope's `data`: a list of rows as such or under "Records".
template <typename T>
std::vector<T> Rows(const core::Json& envelope) {
  CheckCode(envelope);
  // Proof of a listing: its data (null reads as no rows).
  const auto data = envelope.find("data");
  if (data == envelope.end()) throw std::invalid_argument("the envelope has no data");
  if (data->is_null()) return {};
  // The array [r1] and the object {"Records": [r1]} give the same rows. A row whose from_json
  // throws fails the whole listing; it is not skipped.
  if (data->is_array()) return data->get<std::vector<T>>();
  const auto records = data->find("Records");
  if (records == data->end() || records->is_null()) return {};
  return records->get<std::vector<T>>();
}

// A type of its own makes SendAs pick the from_json below, which sees the whole envelope. Asking
// for a plain vector would try to read the envelope itself as the array.
template <typename T>
struct RowList {
  std::vector<T> rows{};
};
template <typename T>
void from_json(const core::Json& json, RowList<T>& list) {
  list.rows = Rows<T>(json);
}

// Missing keys and values of another type, such as the string "12", read as 0. For a domain's id
// that 0 then trips the check in its from_json; for a record's numbers it is simply kept.
int64_t Integer(const core::Json& json, const char* key) {
  const auto it = json.find(key);
  return it != json.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// Relative to the base URL: domain 42 gives "domain/42/dns", which lands under "product/".
std::string DnsPath(int64_t domain_id) { return core::Sprintf("domain/%d/dns", domain_id); }

}  // namespace

std::string ApiBaseUrl() {
  return JoinUrl(core::ServiceEndpoint("RAINYUN", kProductionHost), "product/");
}

void from_json(const core::Json& json, Domain& domain) {
  if (!json.is_object()) throw std::invalid_argument("a domain is not an object");
  domain.id = Integer(json, "id");
  domain.domain = core::JsonText(json, "domain");
  // Proof of a domain: its id; the record paths are built from it.
  if (domain.id <= 0) throw std::invalid_argument("a domain without id");
}

void from_json(const core::Json& json, Record& record) {
  if (!json.is_object()) throw std::invalid_argument("a record is not an object");
  record.record_id = Integer(json, "record_id");
  record.host = core::JsonText(json, "host");
  record.level = static_cast<int>(Integer(json, "level"));
  record.line = core::JsonText(json, "line");
  record.ttl = static_cast<int>(Integer(json, "ttl"));
  record.type = core::JsonText(json, "type");
  record.value = core::JsonText(json, "value");
}

// Leaves out record_id: the body serves only to create a record, and DeleteRecord passes the ID in
// the query.
void to_json(core::Json& json, const Record& record) {
  json = {{"host", record.host}, {"level", record.level}, {"line", record.line},
          {"ttl", record.ttl},   {"type", record.type},   {"value", record.value}};
}

// The 10 s limit applies only when `http` is null; a client that is passed in keeps its own
// timeout.
Client::Client(std::string api_key, std::shared_ptr<const net::HttpClient> http,
               std::string base_url)
    : rest_(std::move(base_url), {{"x-api-key", std::move(api_key)}},
            NewTransport(HttpClientOr(std::move(http), 10s)), {.service_error = ServiceError}) {}

core::Result<std::vector<Domain>> Client::ListDomains() const {
  auto list = rest_.SendAs<RowList<Domain>>(
      rest_.NewRequest("GET", "domain?" + net::BuildQuery({{"options", kDomainListOptions}})));
  if (!list) return core::Fail(list.error());
  return std::move(list->rows);
}

core::Result<std::vector<Record>> Client::ListRecords(int64_t domain_id) const {
  auto list = rest_.SendAs<RowList<Record>>(rest_.NewRequest(
      "GET", DnsPath(domain_id) + "?" + net::BuildQuery({{"limit", "100"}, {"page_no", "1"}})));
  if (!list) return core::Fail(list.error());
  return std::move(list->rows);
}

// An envelope of a change: its code is the proof.
struct Change {};
void from_json(const core::Json& json, Change&) { CheckCode(json); }

// Success means the envelope carries code 200, so an answer with HTTP status 200 but another code
// in its body still fails here.
core::Status Client::AddRecord(int64_t domain_id, const Record& record) const {
  auto added = rest_.SendAs<Change>(rest_.NewRequest("POST", DnsPath(domain_id), record));
  if (!added) return core::Fail(added.error());
  return {};
}

core::Status Client::DeleteRecord(int64_t domain_id, int64_t record_id) const {
  auto deleted = rest_.SendAs<Change>(rest_.NewRequest(
      "DELETE",
      DnsPath(domain_id) + "?" + net::BuildQuery({{"record_id", std::to_string(record_id)}})));
  if (!deleted) return core::Fail(deleted.error());
  return {};
}

}  // namespace quillon::dnsprov::rainyun

#include "dnsprov/rainyun_client.h"

#include <chrono>

#include "core/env.h"
#include "core/format.h"
#include "dnsprov/debug_dump.h"
#include "net/url.h"

namespace quillon::dnsprov::rainyun {
namespace {

using namespace std::chrono_literals;

constexpr char kProductionHost[] = "https://api.v2.rainyun.com";

// The domain list's options, sent as the service's own example writes them.
constexpr char kDomainListOptions[] =
    R"({"columnFilters":{"domains.Domain":""},"sort":[],"page":1,"perPage":100})";

std::optional<core::Error> ServiceError(long, const core::Json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto code = body.find("code");
  return core::Error(core::Sprintf(
      "%d: %s", code != body.end() && code->is_number_integer() ? code->get<int64_t>() : 0,
      core::JsonText(body, "message")));
}

// The envelope's `data`: a list of rows as such or under "Records".
template <typename T>
std::vector<T> Rows(const core::Json& envelope) {
  if (!envelope.is_object()) throw std::invalid_argument("the answer is not an envelope object");
  const auto data = envelope.find("data");
  if (data == envelope.end() || data->is_null()) return {};
  if (data->is_array()) return data->get<std::vector<T>>();
  const auto records = data->find("Records");
  if (records == data->end() || records->is_null()) return {};
  return records->get<std::vector<T>>();
}

template <typename T>
struct RowList {
  std::vector<T> rows{};
};
template <typename T>
void from_json(const core::Json& json, RowList<T>& list) {
  list.rows = Rows<T>(json);
}

int64_t Integer(const core::Json& json, const char* key) {
  const auto it = json.find(key);
  return it != json.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

std::string DnsPath(int64_t domain_id) { return core::Sprintf("domain/%d/dns", domain_id); }

}  // namespace

std::string ApiBaseUrl() {
  return JoinUrl(core::ServiceEndpoint("RAINYUN", kProductionHost), "product/");
}

void from_json(const core::Json& json, Domain& domain) {
  if (!json.is_object()) throw std::invalid_argument("a domain is not an object");
  domain.id = Integer(json, "id");
  domain.domain = core::JsonText(json, "domain");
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

void to_json(core::Json& json, const Record& record) {
  json = {{"host", record.host}, {"level", record.level}, {"line", record.line},
          {"ttl", record.ttl},   {"type", record.type},   {"value", record.value}};
}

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

core::Status Client::AddRecord(int64_t domain_id, const Record& record) const {
  return rest_.SendOnly(rest_.NewRequest("POST", DnsPath(domain_id), record));
}

core::Status Client::DeleteRecord(int64_t domain_id, int64_t record_id) const {
  return rest_.SendOnly(rest_.NewRequest(
      "DELETE",
      DnsPath(domain_id) + "?" + net::BuildQuery({{"record_id", std::to_string(record_id)}})));
}

}  // namespace quillon::dnsprov::rainyun

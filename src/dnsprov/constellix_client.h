// The Constellix DNS API v1 client of the constellix provider: domain search and the TXT record
// calls, each request signed with a fresh HMAC security token and sent through a retrying client
// that honours the service's rate-limit reset on 429.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/result.h"
#include "dnsprov/rest_client.h"
#include "dnsprov/retrying_transport.h"
#include "net/http_client.h"

namespace quillon::dnsprov::constellix {

// QUILLON_ENDPOINT_CONSTELLIX (scheme, host and port), else the production host, followed by
// "/v1".
std::string ApiBaseUrl();

// "<api key>:<Base64 HMAC-SHA1 of the time, keyed with the secret>:<time>", the time being Unix
// milliseconds in decimal.
std::string SecurityToken(std::string_view api_key, std::string_view secret_key,
                          int64_t unix_millis);

// The retry rule: a 429 with a numeric "X-Ratelimit-Reset" waits that many seconds, anything else
// the doubling wait.
RetryPolicy DefaultRetryPolicy();

// Payload of a failed status: the status and the service's messages. Not found (404) and bad
// request (400) are the classes callers test.
struct ApiError : core::ErrorDetail {
  long status = 0;
  std::vector<std::string> errors{};
  bool NotFound() const { return status == 404; }
  bool BadRequest() const { return status == 400; }
};

struct Domain {
  int64_t id = 0;
  std::string name{};
};
void from_json(const core::Json& json, Domain& domain);

// One value of a record; the flag keeps a value published or not.
struct ValueEntry {
  std::string value{};
  bool disable_flag = false;
};
void from_json(const core::Json& json, ValueEntry& value);
void to_json(core::Json& json, const ValueEntry& value);

struct Record {
  int64_t id = 0;
  std::string name{};
  int ttl = 0;
  std::vector<ValueEntry> value{};        // as the service lists it
  std::vector<ValueEntry> round_robin{};  // what a write sends
};
void from_json(const core::Json& json, Record& record);

// The body of a create or update.
struct RecordRequest {
  std::string name{};
  int ttl = 0;
  std::vector<ValueEntry> round_robin{};
};
void to_json(core::Json& json, const RecordRequest& request);

class Client {
 public:
  // Without an HTTP client the service's default (10 s) applies; the debug dump sits below the
  // retries, so every attempt shows. `now_millis` is the clock of the security token.
  Client(std::string api_key, std::string secret_key, std::shared_ptr<const net::HttpClient> http,
         RetryPolicy retry = DefaultRetryPolicy(), std::string base_url = ApiBaseUrl(),
         std::function<int64_t()> now_millis = {});

  // GET domains/search?exact=<name>: the one domain of that name ("domain not found: %s",
  // "multiple domains found: %v").
  core::Result<Domain> GetDomainByName(std::string_view name) const;
  // GET domains/{id}/records/txt/search?exact=<name>; none found is an empty list.
  core::Result<std::vector<Record>> SearchTxtRecords(int64_t domain_id,
                                                     std::string_view name) const;
  core::Result<Record> GetTxtRecord(int64_t domain_id, int64_t record_id) const;
  core::Status CreateTxtRecord(int64_t domain_id, const RecordRequest& record) const;
  core::Status UpdateTxtRecord(int64_t domain_id, int64_t record_id,
                               const RecordRequest& record) const;
  core::Status DeleteTxtRecord(int64_t domain_id, int64_t record_id) const;

 private:
  RestClient rest_;
};

}  // namespace quillon::dnsprov::constellix

// The NS1 API v1 client of the ns1 provider: zones read, and the record of one name and type read,
// created, updated and deleted, with the "X-NSONE-Key" header and NS1's {"message"} errors.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/result.h"
#include "dnsprov/rest_client.h"
#include "net/http_client.h"

namespace quillon::dnsprov::ns1 {

// QUILLON_ENDPOINT_NS1 (scheme, host and port), else the production host, followed by "/v1/".
std::string ApiBaseUrl();

// Payload of a failed status, so callers can tell a record that does not exist (404).
struct ApiError : core::ErrorDetail {
  long status = 0;
};

struct Zone {
  std::string zone{};
};
void from_json(const core::Json& json, Zone& zone);

// A record: every name and type holds one, with a list of answers. Each answer is kept whole as
// NS1 gave it (its "answer" fields and whatever else it carries), so that an update sends the
// others back unchanged.
struct Record {
  std::string zone{};
  std::string domain{};  // the full name, without trailing dot
  std::string type{};
  int ttl = 0;  // left out when 0 (updates keep the record's TTL)
  std::vector<core::Json> answers{};
};
void from_json(const core::Json& json, Record& record);
void to_json(core::Json& json, const Record& record);

// An answer holding one text: {"answer":[text]}.
core::Json TextAnswer(std::string_view text);

class Client {
 public:
  // Without an HTTP client the service's default (10 s) applies. Goes through the debug dump.
  Client(std::string api_key, std::shared_ptr<const net::HttpClient> http,
         std::string base_url = ApiBaseUrl());

  // GET zones/{zone}.
  core::Result<Zone> GetZone(std::string_view zone) const;
  // GET zones/{zone}/{domain}/{type}.
  core::Result<Record> GetRecord(std::string_view zone, std::string_view domain,
                                 std::string_view type) const;
  // PUT (a new record) to the record's path.
  core::Status CreateRecord(const Record& record) const;
  // POST (the record's new answers) to the record's path.
  core::Status UpdateRecord(const Record& record) const;
  // DELETE the record with all its answers.
  core::Status DeleteRecord(std::string_view zone, std::string_view domain,
                            std::string_view type) const;

 private:
  RestClient rest_;
};

}  // namespace quillon::dnsprov::ns1

// The G-Core DNS API client of the gcore provider: zones by name and the TXT record set (RRset) of
// a name, read, created, replaced and deleted.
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

namespace quillon::dnsprov::gcore {

// QUILLON_ENDPOINT_GCORE (scheme, host and port), else the production host, followed by "/dns".
std::string ApiBaseUrl();

// Payload of a failed status, so callers can tell a missing set (404).
struct ApiError : core::ErrorDetail {
  long status = 0;
};

struct Zone {
  std::string name{};
};
void from_json(const core::Json& json, Zone& zone);

// One record of a set: for TXT, one text in `content`.
struct ResourceRecord {
  std::vector<core::Json> content{};
};

struct RRSet {
  int ttl = 0;
  std::vector<ResourceRecord> records{};  // "resource_records"
};
void from_json(const core::Json& json, RRSet& set);
void to_json(core::Json& json, const RRSet& set);

class Client {
 public:
  // Without an HTTP client the service's default (10 s) applies. Goes through the debug dump.
  Client(std::string api_token, std::shared_ptr<const net::HttpClient> http,
         std::string base_url = ApiBaseUrl());

  // GET v2/zones/{name}.
  core::Result<Zone> GetZone(std::string_view name) const;
  // GET v2/zones/{zone}/{name}/TXT; `name` is the record's full name without trailing dot.
  core::Result<RRSet> GetTxtRRSet(std::string_view zone, std::string_view name) const;
  // Adds `value` to the set at `name`: a new set, or the value first and the existing ones after.
  core::Status AddTxtRRSet(std::string_view zone, std::string_view name, std::string_view value,
                           int ttl) const;
  // DELETE the whole set; a set that does not exist is no error.
  core::Status DeleteTxtRRSet(std::string_view zone, std::string_view name) const;
  // Takes `value` out of the set at `name`: the other records stay (PUT), and a set left empty is
  // deleted. A missing set, or one without the value, is no error.
  core::Status RemoveFromTxtRRSet(std::string_view zone, std::string_view name,
                                  std::string_view value) const;

 private:
  RestClient rest_;
};

}  // namespace quillon::dnsprov::gcore

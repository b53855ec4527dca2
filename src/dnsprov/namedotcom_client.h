// The name.com API v4 client of the namedotcom provider: domains of the account and their DNS
// records, listed page by page, created and deleted, with HTTP basic authentication (user name and
// API token) and name.com's error body.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/result.h"
#include "dnsprov/rest_client.h"
#include "net/http_client.h"

namespace quillon::dnsprov::namedotcom {

// QUILLON_ENDPOINT_NAMEDOTCOM (scheme, host and port), else the production host; paths begin
// with "/v4".
std::string ApiBaseUrl();

// Payload of a failed status, so callers can tell a domain the account does not hold (404).
struct ApiError : core::ErrorDetail {
  long status = 0;
};

struct Domain {
  std::string domain_name{};
};
void from_json(const core::Json& json, Domain& domain);

struct Record {
  int64_t id = 0;
  std::string domain_name{};
  std::string host{};  // relative, "" for the domain itself
  std::string fqdn{};  // with trailing dot
  std::string type{};
  std::string answer{};
  int ttl = 0;
};
void from_json(const core::Json& json, Record& record);
// What a new record needs: host, type, answer, ttl (empty ones left out).
void to_json(core::Json& json, const Record& record);

struct RecordPage {
  std::vector<Record> records{};
  int next_page = 0;  // 0 on the last page
};
void from_json(const core::Json& json, RecordPage& page);

// The error body {"message","details"} as "<message>: <details>" (or the message alone).
std::string ErrorBodyText(const core::Json& body);

class Client {
 public:
  // `server`: the API address, or ApiBaseUrl() when empty. Without an HTTP client the service's
  // default (10 s) applies. Goes through the debug dump.
  Client(std::string username, std::string api_token, std::shared_ptr<const net::HttpClient> http,
         std::string server = "");

  // GET /v4/domains/{domain}.
  core::Result<Domain> GetDomain(std::string_view domain) const;
  // GET /v4/domains/{domain}/records?page={page}.
  core::Result<RecordPage> ListRecords(std::string_view domain, int page) const;
  // POST /v4/domains/{domain}/records.
  core::Result<Record> CreateRecord(std::string_view domain, const Record& record) const;
  // DELETE /v4/domains/{domain}/records/{id}.
  core::Status DeleteRecord(std::string_view domain, int64_t id) const;

 private:
  RestClient rest_;
};

}  // namespace quillon::dnsprov::namedotcom

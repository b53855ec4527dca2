// The Bunny DNS API client of the bunny provider: the account's zones (with their records) listed
// page by page, and records added and deleted by zone and record ID, with the "AccessKey" header,
// the User-Agent of the provider clients and Bunny's error body.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "dnsprov/rest_client.h"
#include "net/http_client.h"

namespace quillon::dnsprov::bunny {

// QUILLON_ENDPOINT_BUNNY (scheme, host and port), else the production host; paths begin with
// "/dnszone".
std::string ApiBaseUrl();

// Bunny's record type numbers (0 A, 1 AAAA, 2 CNAME, 3 TXT, ...).
constexpr int kTypeTxt = 3;

struct Record {
  int64_t id = 0;
  int type = -1;
  std::string name{};  // relative to the zone, "" for the zone itself
  std::string value{};
  int ttl = 0;
};
void from_json(const core::Json& json, Record& record);
// The fields a new record needs: Type, Name, Value, Ttl.
void to_json(core::Json& json, const Record& record);

struct Zone {
  int64_t id = 0;
  std::string domain{};
  std::vector<Record> records{};
};
void from_json(const core::Json& json, Zone& zone);

// The error body {"ErrorKey","Field","Message"} as "<ErrorKey>: <Message> (field <Field>)",
// leaving out what is empty.
std::string ErrorBodyText(const core::Json& body);

class Client {
 public:
  // Without an HTTP client the service's default (30 s) applies. Goes through the debug dump.
  Client(std::string api_key, std::shared_ptr<const net::HttpClient> http,
         std::string base_url = ApiBaseUrl());

  // GET /dnszone, every page.
  core::Result<std::vector<Zone>> ListZones() const;
  // PUT /dnszone/{zone}/records; the record as created (with its ID).
  core::Result<Record> AddRecord(int64_t zone_id, const Record& record) const;
  // DELETE /dnszone/{zone}/records/{id}.
  core::Status DeleteRecord(int64_t zone_id, int64_t record_id) const;

 private:
  RestClient rest_;
};

}  // namespace quillon::dnsprov::bunny

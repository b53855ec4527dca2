// The Rainyun API client of the rainyun provider: the account's domains and the DNS records of
// one domain, listed, created and deleted.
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

namespace quillon::dnsprov::rainyun {

// QUILLON_ENDPOINT_RAINYUN (scheme, host and port), else the production host, followed by
// "/product/".
std::string ApiBaseUrl();

struct Domain {
  int64_t id = 0;
  std::string domain{};
};
void from_json(const core::Json& json, Domain& domain);

struct Record {
  int64_t record_id = 0;
  std::string host{};
  int level = 0;
  std::string line{};
  int ttl = 0;
  std::string type{};
  std::string value{};
};
void from_json(const core::Json& json, Record& record);
void to_json(core::Json& json, const Record& record);

class Client {
 public:
  // Without an HTTP client the service's default (10 s) applies. Goes through the debug dump.
  Client(std::string api_key, std::shared_ptr<const net::HttpClient> http,
         std::string base_url = ApiBaseUrl());

  // GET domain with the list options: the first page of the account's domains.
  core::Result<std::vector<Domain>> ListDomains() const;
  // GET domain/{id}/dns: the first 100 records.
  core::Result<std::vector<Record>> ListRecords(int64_t domain_id) const;
  // POST domain/{id}/dns.
  core::Status AddRecord(int64_t domain_id, const Record& record) const;
  // DELETE domain/{id}/dns?record_id=...
  core::Status DeleteRecord(int64_t domain_id, int64_t record_id) const;

 private:
  RestClient rest_;
};

}  // namespace quillon::dnsprov::rainyun

// The Spaceship API client of the spaceship provider: records of a domain saved and deleted.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "dnsprov/rest_client.h"
#include "net/http_client.h"

namespace quillon::dnsprov::spaceship {

// QUILLON_ENDPOINT_SPACESHIP (scheme, host and port), else the production host, followed by
// "/api/v1/".
std::string ApiBaseUrl();

// One record. Spaceship carries a record's data in a member named after its type: a CNAME's
// target in "cname", a TXT text in "value".
struct Record {
  std::string type{};
  std::string name{};  // relative to the domain
  std::string value{};
  int ttl = 0;  // left out when 0 (deletions)
};
void to_json(core::Json& json, const Record& record);

// The error body {"detail","data":[{"field","details"}]} as "<detail>, <field>: <details>, ...".
std::string ErrorBodyText(const core::Json& body);

class Client {
 public:
  // Without an HTTP client the service's default (10 s) applies. Goes through the debug dump.
  Client(std::string api_key, std::string api_secret, std::shared_ptr<const net::HttpClient> http,
         std::string base_url = ApiBaseUrl());

  // PUT dns/records/{domain} with the records as "items".
  core::Status AddRecords(std::string_view domain, const std::vector<Record>& records) const;
  // DELETE dns/records/{domain} with the records as the body.
  core::Status DeleteRecords(std::string_view domain, const std::vector<Record>& records) const;

 private:
  RestClient rest_;
};

}  // namespace quillon::dnsprov::spaceship

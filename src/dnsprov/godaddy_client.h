// The GoDaddy Domains API v1 client of the godaddy provider: the record set of one name and type,
// read, replaced and deleted, with the "sso-key" authentication and GoDaddy's error body.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "dnsprov/rest_client.h"
#include "net/http_client.h"

namespace quillon::dnsprov::godaddy {

// QUILLON_ENDPOINT_GODADDY (scheme, host and port), else the production host; paths begin with
// "/v1".
std::string ApiBaseUrl();

// One record of a name and type; empty and zero fields stay out of the request body.
struct DNSRecord {
  std::string type{};
  std::string name{};
  std::string data{};
  int ttl = 0;
  int priority = 0;
  int port = 0;
  std::string protocol{};
  std::string service{};
  int weight = 0;
};
void from_json(const core::Json& json, DNSRecord& record);
void to_json(core::Json& json, const DNSRecord& record);

// The error body {"code","message","fields":[{"code","message","path","pathRelated"}]} as text:
// "<code>: <message>" and per field " [<code>: <message> (path=..) (pathRelated=..)]".
std::string ErrorBodyText(const core::Json& body);

class Client {
 public:
  // Without an HTTP client the service's default (5 s) applies. Goes through the debug dump.
  Client(std::string api_key, std::string api_secret, std::shared_ptr<const net::HttpClient> http,
         std::string base_url = ApiBaseUrl());

  // GET /v1/domains/{domain}/records/{type}/{name}.
  core::Result<std::vector<DNSRecord>> GetRecords(std::string_view domain, std::string_view type,
                                                  std::string_view name) const;
  // PUT the whole set of that name and type.
  core::Status UpdateTxtRecords(const std::vector<DNSRecord>& records, std::string_view domain,
                                std::string_view type, std::string_view name) const;
  // DELETE every record of that name and type.
  core::Status DeleteTxtRecords(std::string_view domain, std::string_view type,
                                std::string_view name) const;

 private:
  RestClient rest_;
};

}  // namespace quillon::dnsprov::godaddy

// The Cloudflare API v4 client of the cloudflare provider: the three calls it needs, with either
// authentication form, the User-Agent of the service clients and the response envelope.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "dnsprov/api_client.h"
#include "net/http_client.h"

namespace quillon::dnsprov::cloudflare {

// The API base URL: QUILLON_ENDPOINT_CLOUDFLARE (scheme, host and port), else the production
// host, followed by the base path "/client/v4".
std::string ApiBaseUrl();

// Either a token ("Authorization: Bearer") or the e-mail and global key pair.
struct Credentials {
  std::string auth_email{};
  std::string auth_key{};
  std::string auth_token{};
};

// One entry of an envelope's "errors" list, with the entries that caused it.
struct ApiError {
  int64_t code = 0;
  std::string message{};
  std::vector<ApiError> error_chain{};
};
void from_json(const core::Json& json, ApiError& error);

// "%d: %s" per error, each followed by "; %d: %s" per entry of its chain; no separator between
// errors.
std::string ErrorListText(const std::vector<ApiError>& errors);

struct Zone {
  std::string id{};
  std::string name{};
};
void from_json(const core::Json& json, Zone& zone);

// A DNS record; empty fields stay out of the request body.
struct Record {
  std::string id{};
  std::string name{};
  int ttl = 0;
  std::string type{};
  std::string comment{};
  std::string content{};
};
void from_json(const core::Json& json, Record& record);
void to_json(core::Json& json, const Record& record);

class Client {
 public:
  // "invalid credentials: authEmail, authKey or authToken must be set", or "invalid credentials:
  // authEmail and authKey must be set together" when only one of the pair is given. The e-mail and
  // key form goes through the debug dump (debug_dump.h).
  static core::Result<Client> New(const Credentials& credentials,
                                  std::shared_ptr<const net::HttpClient> http,
                                  std::string base_url = ApiBaseUrl());

  // GET zones?name=<name>&per_page=50.
  core::Result<std::vector<Zone>> ListZonesByName(std::string_view name) const;
  // POST zones/{zone_id}/dns_records; the created record.
  core::Result<Record> CreateDnsRecord(std::string_view zone_id, const Record& record) const;
  // DELETE zones/{zone_id}/dns_records/{record_id}.
  core::Status DeleteDnsRecord(std::string_view zone_id, std::string_view record_id) const;

 private:
  Client(std::vector<std::pair<std::string, std::string>> auth_headers,
         std::shared_ptr<const Transport> transport, std::string base_url)
      : auth_headers_(std::move(auth_headers)),
        api_(std::move(transport)),
        base_url_(std::move(base_url)) {}

  // The request with authentication and User-Agent; answers are read as envelopes.
  template <typename T>
  core::Result<T> Send(core::Result<net::HttpRequest> request) const;

  std::vector<std::pair<std::string, std::string>> auth_headers_;
  ApiClient api_;
  std::string base_url_;
};

}  // namespace quillon::dnsprov::cloudflare

// The ClouDNS API client of the cloudns provider: every call carries the account's auth-id and
// auth-password in its query, never a body; only status 200 counts as an answer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "dnsprov/api_client.h"
#include "dnsprov/query_request.h"
#include "net/http_client.h"

namespace quillon::dnsprov::cloudns {

// QUILLON_ENDPOINT_CLOUDNS (scheme, host and port), else the production host, followed by the
// base path "/dns/".
std::string ApiBaseUrl();

// The TTL ClouDNS accepts for `ttl`: the smallest of its allowed values not below it, at most
// 2592000.
int RoundTtl(int ttl);

struct Zone {
  std::string name{};
  std::string type{};
  std::string zone{};
  std::string status{};
};
void from_json(const core::Json& json, Zone& zone);

struct Record {
  std::string id{};
  std::string type{};
  std::string host{};
  std::string record{};
};

// What update-status.json says about the zone's name servers.
struct SyncProgress {
  int updated = 0;
  int total = 0;
  bool Complete() const { return updated == total; }
};

class Client {
 public:
  // "credentials missing: authID or subAuthID" or "credentials missing: authPassword".
  static core::Result<Client> New(std::string auth_id, std::string auth_password,
                                  std::shared_ptr<const net::HttpClient> http,
                                  std::string base_url = ApiBaseUrl());

  // GET get-zone-info.json; the zone as the service describes it (empty name when it does not
  // know the zone).
  core::Result<Zone> GetZoneInfo(std::string_view zone) const;
  // POST add-record.json; "failed to add record: %s %s" unless the status is "Success".
  core::Status AddRecord(std::string_view zone, std::string_view host, std::string_view value,
                         int ttl, std::string_view type) const;
  // GET records.json: the records of that host and type.
  core::Result<std::vector<Record>> ListRecords(std::string_view zone, std::string_view host,
                                                std::string_view type) const;
  // POST delete-record.json; "failed to remove record: %s %s" unless the status is "Success".
  core::Status DeleteRecord(std::string_view zone, std::string_view record_id) const;
  // GET update-status.json; "no nameservers records returned" for an empty list.
  core::Result<SyncProgress> GetUpdateStatus(std::string_view zone) const;

 private:
  Client(Params auth, std::shared_ptr<const Transport> transport, std::string base_url)
      : auth_(std::move(auth)), api_(std::move(transport)), base_url_(std::move(base_url)) {}

  // The call's answer as T; `params` follow the authentication parameters.
  template <typename T>
  core::Result<T> Call(std::string_view method, std::string_view path, const Params& params) const;
  // A call answered by {"status", "statusDescription"}; `failure` names what failed.
  core::Status CallForStatus(std::string_view path, const Params& params,
                             std::string_view failure) const;

  Params auth_;
  ApiClient api_;
  std::string base_url_;
};

}  // namespace quillon::dnsprov::cloudns

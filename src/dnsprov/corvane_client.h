// The API client of the corvane provider (the DNS service shown as "NimbraDNS"): every call is a
// GET whose query carries auth-userid and api-key, with the User-Agent of the service clients.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "dnsprov/api_client.h"
#include "dnsprov/query_request.h"
#include "net/http_client.h"

namespace quillon::dnsprov::corvane {

// QUILLON_ENDPOINT_CORVANE (scheme, host and port), else the service's API host and port.
std::string ApiBaseUrl();

class Client {
 public:
  // "credentials missing" unless both are given.
  static core::Result<Client> New(std::string auth_user_id, std::string api_key,
                                  std::shared_ptr<const net::HttpClient> http,
                                  std::string base_url = ApiBaseUrl());

  // api/dns/add-domain-record.json; the new record's ID.
  core::Result<std::string> AddRecord(std::string_view zone, std::string_view host,
                                      std::string_view type, std::string_view value, int ttl) const;
  // api/dns/delete-domain-record.json.
  core::Status DeleteRecord(std::string_view id) const;

 private:
  Client(Params auth, std::shared_ptr<const Transport> transport, std::string base_url)
      : auth_(std::move(auth)), api_(std::move(transport)), base_url_(std::move(base_url)) {}

  // The answer's Id; a failed status with an error body reads "%s (%s)" (error, RequestId).
  core::Result<std::string> Call(std::string_view path, const Params& params) const;

  Params auth_;
  ApiClient api_;
  std::string base_url_;
};

}  // namespace quillon::dnsprov::corvane

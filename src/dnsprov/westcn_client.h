// The west.cn API v2 client of the westcn provider: every call is a form POST to "domain/" with
// its action in the query, keys and values in GBK, signed with the user name, the time in
// milliseconds and an MD5 token over user name, password and that time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "dnsprov/api_client.h"
#include "dnsprov/query_request.h"
#include "net/http_client.h"

namespace quillon::dnsprov::westcn {

// QUILLON_ENDPOINT_WESTCN (scheme, host and port), else the production host, followed by the base
// path "/api/v2".
std::string ApiBaseUrl();

// Unix time in milliseconds.
using Clock = std::function<int64_t()>;
int64_t NowMilliseconds();

// The lower-case hex MD5 of user name, password and time text, concatenated.
std::string Token(std::string_view username, std::string_view password, std::string_view time);

class Client {
 public:
  Client(std::string username, std::string password, std::shared_ptr<const net::HttpClient> http,
         std::string base_url = ApiBaseUrl(), Clock clock = NowMilliseconds);

  // act=adddnsrecord; the new record's ID.
  core::Result<std::string> AddRecord(std::string_view domain, std::string_view host,
                                      std::string_view type, std::string_view value, int ttl) const;
  // act=deldnsrecord.
  core::Status DeleteRecord(std::string_view domain, std::string_view id) const;

 private:
  // The answer's `data` member after a `result` of 200; otherwise "%d: %s (%d)" (errcode, msg,
  // result).
  core::Result<core::Json> Call(std::string_view act, Params fields) const;

  std::string username_;
  std::string password_;
  ApiClient api_;
  std::string base_url_;
  Clock clock_;
};

}  // namespace quillon::dnsprov::westcn

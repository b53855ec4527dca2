// A thin client for Alibaba Cloud's RPC-style OpenAPI: one call is one signed (V3) POST of an
// action with its parameters; the answer is the JSON object the service returns.
//
//   auto client = aliyun::RpcClient::New({.endpoint = aliyun::AlidnsEndpoint(),
//                                         .version = "2015-01-09", .access_key_id = id,
//                                         .access_key_secret = secret});
//   auto page = client->Call("DescribeDomains", {{"PageNumber", "1"}, {"PageSize", "100"}});
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/service_error.h"
#include "cloud/signing.h"
#include "core/error.h"
#include "core/json.h"
#include "core/result.h"
#include "net/http_client.h"

namespace quillon::cloud::aliyun {

// The Alidns API base URL: QUILLON_ENDPOINT_ALIDNS, else the central production host.
std::string AlidnsEndpoint();

struct RpcClientOptions {
  std::string endpoint{};  // "https://alidns.aliyuncs.com"
  std::string version{};   // the product's API version, e.g. "2015-01-09"
  std::string access_key_id{};
  std::string access_key_secret{};
  std::string security_token{};  // STS credentials only
  // Sends the requests; null: a client with the environment's proxy settings and no time limit.
  std::shared_ptr<const net::HttpClient> http{};
};

// The service's refusal ({"Code","Message","RequestId",...} with a 4xx/5xx status) is a
// cloud::ServiceError; its text is "<action>: [status code 400] <Code>: <Message> (RequestId:
// <id>)". A message that quotes the server's string to sign is cut before it: that string holds
// every request parameter, private keys included.
using ServiceError = cloud::ServiceError;

// One operation as a generic OpenAPI call names it. The client speaks the rest of such a call
// itself: AccessKey authentication, RPC style, a form body (parameters that do not fit a URL),
// a JSON answer, and the endpoint's scheme.
struct ApiCall {
  std::string action{};
  std::string version{};  // empty: the client's
  std::string method = "POST";
  std::string pathname = "/";
};

class RpcClient {
 public:
  // Fails when the endpoint is not an http or https URL.
  static core::Result<RpcClient> New(RpcClientOptions options);

  // POST `action` with `query` in the query string and, when not empty, `form` as an
  // application/x-www-form-urlencoded body (long values such as PEM texts). Errors name the
  // action: "<action>: <transport error>", "<action>: [status code ...] ..." (a ServiceError),
  // "<action>: invalid response: ...".
  core::Result<core::Json> Call(std::string_view action, const Params& query,
                                const Params& form = {}) const;

  // The same for an operation named in full. A transport failure's text shows the address
  // without its query, which may carry certificates and keys.
  core::Result<core::Json> CallApi(const ApiCall& api, const Params& query,
                                   const Params& form = {}) const;

 private:
  RpcClient(RpcClientOptions options, std::string host, std::string base)
      : options_(std::move(options)), host_(std::move(host)), base_(std::move(base)) {}

  RpcClientOptions options_;
  std::string host_;  // host[:port] of the endpoint, sent and signed
  std::string base_;  // scheme://host[:port], no trailing slash
};

// How a call reads an answer (status and body) of `action`: the JSON object of a 2xx answer that
// carries its RequestId; otherwise the errors Call names. Pure, so that it can be fuzzed.
core::Result<core::Json> ReadAnswer(std::string_view action, long status, std::string_view body);

}  // namespace quillon::cloud::aliyun

// A thin client for Baidu AI Cloud's REST APIs (DNS, CDN, ...): one call is one request signed
// with bce-auth-v1, a JSON body in and the JSON object the service returns out.
//
//   auto client = baidu::Client::New({.endpoint = baidu::DnsEndpoint(), .access_key_id = ak,
//                                     .secret_access_key = sk});
//   auto page = client->Call("GET", "/v1/dns/zone/example.com/record", {{"marker", next}});
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/endpoint.h"
#include "cloud/service_error.h"
#include "cloud/signing.h"
#include "core/error.h"
#include "core/json.h"
#include "core/result.h"
#include "net/http_client.h"

namespace quillon::cloud::baidu {

// The DNS API base URL: QUILLON_ENDPOINT_BAIDU_DNS (scheme, host and port), else the production
// host.
std::string DnsEndpoint();

// The CDN API base URL: QUILLON_ENDPOINT_BAIDU_CDN (scheme, host and port), else the production
// host.
std::string CdnEndpoint();

struct ClientOptions {
  std::string endpoint{};  // "https://dns.baidubce.com"
  std::string access_key_id{};
  std::string secret_access_key{};
  // Sends the requests; null: a client with the environment's proxy settings and a 60 s limit.
  std::shared_ptr<const net::HttpClient> http{};
};

// The service's refusal ({"requestId","code","message"} with a 4xx/5xx status) is a
// cloud::ServiceError; its text is "[status code 400] <code>: <message> (RequestId: <id>)".
using ServiceError = cloud::ServiceError;

class Client {
 public:
  // Fails when the endpoint is not an http or https URL.
  static core::Result<Client> New(ClientOptions options);

  // `method` on `path` (decoded text such as "/v1/dns/zone/example.com/record"; it is encoded
  // here, "/" kept) with `query`, and `body` as JSON unless it is null. The answer's JSON object,
  // an empty one when the service answers without a body. A path with an empty, "." or ".."
  // segment is refused before anything is sent: names from outside never climb out of the path.
  core::Result<core::Json> Call(std::string_view method, std::string_view path,
                                const Params& query = {}, const core::Json& body = nullptr) const;

 private:
  Client(ClientOptions options, Endpoint endpoint)
      : options_(std::move(options)), endpoint_(std::move(endpoint)) {}

  ClientOptions options_;
  Endpoint endpoint_;
};

// How Call reads an answer: the JSON object (an empty one for an empty body) of a 2xx answer
// that carries the service's x-bce-request-id; otherwise the errors Call names. Pure, so that it
// can be fuzzed.
core::Result<core::Json> ReadAnswer(long status, std::string_view body,
                                    const net::Headers& headers);

}  // namespace quillon::cloud::baidu

// A thin client for Qiniu's management API (certificates, CDN domains, bucket domains): one call is
// one JSON request authorised with the QBox token; the answer is the JSON object the service
// returns.
//
//   auto client = qiniu::Client::New({.endpoint = qiniu::ApiEndpoint(), .access_key = ak,
//                                     .secret_key = sk});
//   auto answer = client->Call("POST", "/sslcert", {{"pri", key}, {"ca", chain}});
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/endpoint.h"
#include "cloud/service_error.h"
#include "core/json.h"
#include "core/result.h"
#include "net/http_client.h"

namespace quillon::cloud::qiniu {

// The management API base URL: QUILLON_ENDPOINT_QINIU (scheme, host and port), else the
// production host.
std::string ApiEndpoint();

struct ClientOptions {
  std::string endpoint{};  // "https://api.qiniu.com"
  std::string access_key{};
  std::string secret_key{};
  // Sends the requests; null: a client with the environment's proxy settings and a 60 s limit.
  std::shared_ptr<const net::HttpClient> http{};
};

// A status outside 2xx is a cloud::ServiceError; its text is
// "[status code 400] <code>: <error> (RequestId: <X-Reqid>)".
using ServiceError = cloud::ServiceError;

class Client {
 public:
  // Fails when the endpoint is not an http or https URL.
  static core::Result<Client> New(ClientOptions options);

  // `method` on `path` (already escaped, beginning with "/") with `body` as JSON: the answer's
  // JSON object, an empty one when the service answers without a body. Errors: the transport's,
  // a ServiceError, or "invalid response: ...".
  core::Result<core::Json> Call(std::string_view method, std::string_view path,
                                const core::Json& body) const;

 private:
  Client(ClientOptions options, Endpoint endpoint)
      : options_(std::move(options)), endpoint_(std::move(endpoint)) {}

  ClientOptions options_;
  Endpoint endpoint_;
};

}  // namespace quillon::cloud::qiniu

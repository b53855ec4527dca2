// A thin client for the Volcengine OpenAPI (DNS, CDN, DCDN, ...): one call is one signed request
// of an action of a service; the answer is the "Result" object of the service's envelope.
//
//   auto client = volcengine::Client::New({.region = "cn-north-1", .service = "dns",
//                                          .version = "2018-08-01", .access_key_id = ak,
//                                          .secret_access_key = sk});
//   auto zones = client->Call("ListZones", {{"Key", "example.com"}, {"SearchMode", "exact"}});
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

namespace quillon::cloud::volcengine {

// The OpenAPI gateway that serves DNS, DCDN and most other services.
inline constexpr char kDefaultHost[] = "open.volcengineapi.com";

// The CDN API base URL: QUILLON_ENDPOINT_VOLCENGINE_CDN (scheme, host and port), else
// "https://cdn.volcengineapi.com".
std::string CdnEndpoint();
// The DCDN API base URL: QUILLON_ENDPOINT_VOLCENGINE_DCDN, else "https://open.volcengineapi.com".
std::string DcdnEndpoint();

struct ClientOptions {
  std::string scheme = "https";
  std::string host = kDefaultHost;  // host[:port]; empty: the default host
  std::string endpoint{};           // "scheme://host[:port]"; when set, replaces scheme and host
  std::string region{};             // of the credential scope
  std::string service{};            // "dns", "cdn", "dcdn"
  std::string version{};            // the service's API version, e.g. "2018-08-01"
  std::string access_key_id{};
  std::string secret_access_key{};
  std::string security_token{};  // STS credentials only
  // Sent with every request, unsigned (e.g. "Accept").
  HeaderFields headers{};
  // Sends the requests; null: a client with the environment's proxy settings and a 60 s limit.
  std::shared_ptr<const net::HttpClient> http{};
};

// The service's refusal (ResponseMetadata.Error {Code, Message}) is a cloud::ServiceError; its
// text is "[status code 403] <Code>: <Message> (RequestId: <id>)".
using ServiceError = cloud::ServiceError;

class Client {
 public:
  // Fails when the scheme is not http or https or the host (or endpoint) is not usable in a URL.
  static core::Result<Client> New(ClientOptions options);

  // POST `action` with `body` as JSON: the answer's "Result" (an empty object when it has none).
  // Errors: the transport's, a ServiceError, or "invalid response: ...".
  core::Result<core::Json> Call(std::string_view action, const core::Json& body) const;

  // `method` of `action` with `query` beside Action and Version, and `body` as JSON unless null.
  core::Result<core::Json> Send(std::string_view method, std::string_view action,
                                const Params& query, const core::Json& body) const;

 private:
  Client(ClientOptions options, Endpoint endpoint)
      : options_(std::move(options)), endpoint_(std::move(endpoint)) {}

  ClientOptions options_;
  Endpoint endpoint_;
};

// How Send reads an answer: the envelope's "Result" (an empty object when it has none) when the
// envelope carries its ResponseMetadata and no error; otherwise the errors Call names. Pure, so
// that it can be fuzzed.
core::Result<core::Json> ReadAnswer(long status, std::string_view body);

}  // namespace quillon::cloud::volcengine

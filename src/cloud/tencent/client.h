// A thin client for Tencent Cloud API 3.0: one call is one TC3-signed POST of an action with a
// JSON payload to the product's endpoint; the answer is the "Response" object the service returns.
// The same client serves every product (DNSPod, EdgeOne, SSL, ...): they differ in endpoint,
// service name and version only.
//
//   auto client = tencent::Client::New({.endpoint = tencent::DnspodEndpoint(),
//                                       .service = "dnspod", .version = "2021-03-23",
//                                       .secret_id = id, .secret_key = key});
//   auto page = client->Call("DescribeDomainList", {{"Offset", 0}});
//   if (!page && page.error().Find<tencent::ServiceError>()) ...  // the service said no
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/result.h"
#include "net/http_client.h"

namespace quillon::cloud::tencent {

// The API base URLs: QUILLON_ENDPOINT_DNSPOD / QUILLON_ENDPOINT_TEO / QUILLON_ENDPOINT_TENCENT_SSL
// (scheme, host and port), else the vendor's nearest-region hosts.
std::string DnspodEndpoint();
std::string TeoEndpoint();
std::string SslEndpoint();

struct ClientOptions {
  std::string endpoint{};          // "https://dnspod.tencentcloudapi.com"
  std::string service{};           // the credential-scope name: "dnspod", "teo", "ssl", ...
  std::string version{};           // the product's API version, e.g. "2021-03-23"
  std::string region{};            // X-TC-Region; empty: not sent (products that need none)
  std::string language = "zh-CN";  // X-TC-Language: the language of the service's messages
  std::string secret_id{};
  std::string secret_key{};
  std::string token{};  // X-TC-Token, temporary (STS) credentials only
  // Sends the requests; null: a client with the environment's proxy settings and no time limit.
  std::shared_ptr<const net::HttpClient> http{};
};

// The service's refusal ({"Response":{"Error":{"Code","Message"},"RequestId"}}, usually with
// status 200), found with error.Find<ServiceError>(). Its text is
// "<Code>: <Message> (RequestId: <id>)" after the action.
struct ServiceError : core::ErrorDetail {
  long status = 0;
  std::string code{};  // e.g. "ResourceNotFound.NoDataOfRecord", "AuthFailure.SignatureFailure"
  std::string message{};
  std::string request_id{};
};

// Payload of Call's failure when the answer is JSON but carries no "Response" object.
struct EmptyResponse : core::ErrorDetail {};

class Client {
 public:
  // Fails when the endpoint is not an http or https URL.
  static core::Result<Client> New(ClientOptions options);

  // POSTs `payload` (a JSON object) as `action` and returns the answer's "Response" object.
  // Errors name the action: "<action>: <transport error>" (a net::RequestError),
  // "<action>: <Code>: <Message> (RequestId: <id>)" (a ServiceError),
  // "<action>: [status code N] <body>", "<action>: invalid response: ..." (an EmptyResponse when
  // the JSON answer has no Response object).
  core::Result<core::Json> Call(std::string_view action, const core::Json& payload) const;

  // A listing read page by page: `action` with `payload` and "Offset" set to the rows collected
  // so far, until they reach the total at the JSON pointer `total` ("/TotalCount") or a page
  // brings none. The rows are the arrays at the JSON pointer `rows` ("/Zones"), in order.
  core::Result<std::vector<core::Json>> CallPages(std::string_view action, core::Json payload,
                                                  const std::string& rows,
                                                  const std::string& total) const;

  const ClientOptions& options() const { return options_; }

 private:
  Client(ClientOptions options, std::string host, std::string base)
      : options_(std::move(options)), host_(std::move(host)), base_(std::move(base)) {}

  ClientOptions options_;
  std::string host_;  // host[:port] of the endpoint, sent and signed
  std::string base_;  // scheme://host[:port]/
};

// How Call reads an answer (status and body) of `action`: the "Response" object when it carries
// its RequestId and no Error; otherwise the errors Call names. Pure, so that it can be fuzzed.
core::Result<core::Json> ReadAnswer(std::string_view action, long status, std::string_view body);

}  // namespace quillon::cloud::tencent

// A thin signed client for Huawei Cloud's REST APIs behind the API Gateway (DNS, CDN, ...): one
// call is one request (method, path, query, optional JSON body) signed with SDK-HMAC-SHA256; the
// answer is the JSON the service returns.
//
//   auto client = huawei::Client::New({.endpoint = huawei::DnsEndpoint("cn-north-1"),
//                                      .access_key = ak, .secret_key = sk});
//   auto zones = client->Call({.operation = "ListPublicZones", .path = "/v2/zones",
//                              .query = {{"type", "public"}}});
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "cloud/signing.h"
#include "core/error.h"
#include "core/json.h"
#include "core/result.h"
#include "net/http_client.h"

namespace quillon::cloud::huawei {

struct ClientOptions {
  std::string endpoint{};  // scheme, host and port: "https://dns.cn-north-1.myhuaweicloud.com"
  std::string access_key{};
  std::string secret_key{};
  std::string security_token{};  // temporary credentials only (X-Security-Token)
  std::string project_id{};      // regional services, when known (X-Project-Id)
  std::string domain_id{};       // global services such as CDN, when known (X-Domain-Id)
  // Sends the requests; null: a client with the environment's proxy settings and no time limit.
  std::shared_ptr<const net::HttpClient> http{};
};

struct Request {
  std::string operation{};  // names the call in errors, e.g. "ListPublicZones"
  std::string method = "GET";
  std::string path = "/";  // decoded; each segment is percent-encoded on the way out
  Params query{};
  std::optional<core::Json> body{};  // sent as application/json
};

// The service's refusal with a 4xx/5xx status, found with error.Find<ServiceError>(). The gateway
// answers {"error_code","error_msg","request_id"}, the services {"code","message"} or, as CDN
// does, {"error":{"error_code","error_msg"}}; all are read.
// Its text is "[status code 401] APIGW.0301: <message> (request id: <id>)".
struct ServiceError : core::ErrorDetail {
  long status = 0;
  std::string code{};
  std::string message{};
  std::string request_id{};
};

class Client {
 public:
  // Fails when the endpoint is not an http or https URL.
  static core::Result<Client> New(ClientOptions options);

  // The JSON object of a 2xx answer (an empty object for an empty body). Errors name the
  // operation: "<operation>: <transport error>", "<operation>: [status code ...] ..." (a
  // ServiceError where the body is the service's error record), "<operation>: invalid response:
  // ...".
  core::Result<core::Json> Call(const Request& request) const;

 private:
  Client(ClientOptions options, std::string host, std::string base)
      : options_(std::move(options)), host_(std::move(host)), base_(std::move(base)) {}

  ClientOptions options_;
  std::string host_;  // host[:port] of the endpoint, sent and signed
  std::string base_;  // scheme://host[:port]
};

// How Call reads an answer of `operation`: the JSON object of a 2xx answer (an empty object for
// an empty body), otherwise the errors Call names; the caller then checks the fields that prove
// the call's success. Pure, so that it can be fuzzed.
core::Result<core::Json> ReadAnswer(std::string_view operation, long status, std::string_view body,
                                    const net::Headers& headers);

}  // namespace quillon::cloud::huawei

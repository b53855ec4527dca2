// A thin client for Azure Resource Manager: one call is one request (method, path, api-version,
// optional JSON body) with a bearer token for the cloud's Resource Manager; the answer is the JSON
// the service returns. Resource Graph answers at the same address.
//
//   auto arm = azure::ArmClient::New(azure::Cloud::kPublic, credential, send);
//   auto set = arm->Call({.operation = "RecordSets.Get", .path = "/subscriptions/...",
//                         .api_version = "2018-05-01"});
//   if (!set && azure::IsNotFound(set.error())) ...
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "cloud/azure/clouds.h"
#include "cloud/azure/credential.h"
#include "cloud/azure/sender.h"
#include "core/error.h"
#include "core/json.h"
#include "core/result.h"

namespace quillon::cloud::azure {

struct ArmRequest {
  std::string operation{};  // names the call in errors, e.g. "RecordSets.Get"
  std::string method = "GET";
  std::string path{};  // percent-encoded already (see Segment)
  std::string api_version{};
  std::optional<core::Json> body{};  // sent as application/json
};

// One path segment as Resource Manager takes it: RFC 3986 unreserved characters kept, every
// other byte escaped, so that no name can step into another path.
std::string Segment(std::string_view name);

// True when the error is Resource Manager's 404 answer.
bool IsNotFound(const core::Error& error);

class ArmClient {
 public:
  // Fails when the cloud's Resource Manager endpoint is not an http or https URL.
  static core::Result<ArmClient> New(Cloud cloud, std::shared_ptr<const TokenCredential> credential,
                                     Sender send);

  // The JSON of a 2xx answer (an empty object for an empty body). Errors name the operation:
  // "<operation>: <token or transport error>", "<operation>: [status code 404] NotFound: <message>
  // (RequestId: <x-ms-request-id>)" (a ServiceError for the service's {"error":{"code",
  // "message"}} record), "<operation>: [status code N] <body>", "<operation>: invalid response:
  // ...".
  core::Result<core::Json> Call(const ArmRequest& request) const;

 private:
  ArmClient(std::string base, std::string scope, std::shared_ptr<const TokenCredential> credential,
            Sender send)
      : base_(std::move(base)),
        scope_(std::move(scope)),
        credential_(std::move(credential)),
        send_(std::move(send)) {}

  std::string base_;   // scheme://host[:port]
  std::string scope_;  // of the tokens
  std::shared_ptr<const TokenCredential> credential_;
  Sender send_;
};

// How Call reads an answer of `operation`: the JSON object (an empty one for an empty body) of a
// 2xx answer that carries Resource Manager's x-ms-request-id; otherwise the errors Call names.
// Pure, so that it can be fuzzed.
core::Result<core::Json> ReadArmAnswer(std::string_view operation, long status,
                                       std::string_view body, const net::Headers& headers);

}  // namespace quillon::cloud::azure

// A signed client for one AWS API (Route 53, STS): each call is one request signed with
// Signature Version 4 for the endpoint's region and the service, sent again with back-off while
// the service throttles or has not finished a prior request; the answer is the body the service
// returns (XML).
//
//   auto client = aws::Client::New({.endpoint = aws::Route53Endpoint(region),
//                                   .service = "route53", .credentials = provider});
//   auto xml = client->Call({.operation = "GetChange", .path = "/2013-04-01/change/C1"});
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/aws/credentials.h"
#include "cloud/aws/endpoints.h"
#include "cloud/endpoint.h"
#include "cloud/service_error.h"
#include "cloud/signing.h"
#include "core/result.h"
#include "core/time.h"
#include "net/http_client.h"

namespace quillon::cloud::aws {

struct ClientOptions {
  ApiEndpoint endpoint{};
  std::string service{};  // the credential-scope name: "route53", "sts"
  std::shared_ptr<CredentialProvider> credentials{};
  // Attempts per call, the first included; below 1 counts as 1.
  int max_attempts = 5;
  // Sends the requests; null: a client with the environment's proxy settings and a 60 s limit
  // per request.
  std::shared_ptr<const net::HttpClient> http{};
  // Waits between attempts; null: the calling thread sleeps.
  std::function<void(core::Duration)> sleep{};
};

struct Request {
  std::string operation{};  // names the call in errors, e.g. "ListHostedZonesByName"
  std::string method = "GET";
  std::string path = "/";  // as sent: the caller encodes what it puts in
  Params query{};          // decoded; encoded here
  std::string body{};
  std::string content_type{};  // sent and signed with a body
};

// The service's refusal: ErrorResponse/Error/{Code,Message} with RequestId, or Route 53's
// InvalidChangeBatch with its Messages (joined with "; "). Its text is
// "[status code 400] <code>: <message> (RequestId: <id>)".
using ServiceError = cloud::ServiceError;

// The refusal in an error answer, from either of the two XML shapes the services use
// (ErrorResponse, InvalidChangeBatch); nullopt for any other body. Pure, so that it can be fuzzed.
std::optional<ServiceError> ReadRefusal(long status, std::string_view body,
                                        const net::Headers& headers);

// The wait before attempt `attempt` (the first attempt is 0): 2 to the power min(attempt, 7)
// times a random 200 to 249 milliseconds.
core::Duration RetryDelay(int attempt);

// Whether a refusal is worth another attempt: throttling ("Throttling", "ThrottlingException",
// "RequestLimitExceeded", "TooManyRequestsException", status 429), "PriorRequestNotComplete",
// "IDPCommunicationError" and the server errors 500, 502, 503 and 504.
bool Retryable(const ServiceError& refusal);

class Client {
 public:
  // Fails when the endpoint is not an http or https URL or no credentials are given.
  static core::Result<Client> New(ClientOptions options);

  // The body of a 2xx answer. Errors name the operation: "<operation>: <transport error>",
  // "<operation>: [status code ...] <code>: ..." (a ServiceError), with "after N attempts: "
  // before the cause when the call was retried; "<operation>: credentials: ..." when none could
  // be had.
  core::Result<std::string> Call(const Request& request) const;

 private:
  struct Attempt;
  Client(ClientOptions options, Endpoint endpoint)
      : options_(std::move(options)), endpoint_(std::move(endpoint)) {}
  Attempt Send(const Request& request) const;

  ClientOptions options_;
  Endpoint endpoint_;
};

}  // namespace quillon::cloud::aws

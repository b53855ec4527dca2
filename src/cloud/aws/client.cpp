/*
 * Sends signed requests and repeats them while a failure looks temporary. Call runs the loop: each
 * turn goes to Send, which fetches credentials, signs, sends and sorts the outcome into a body or
 * an error with a retry flag. For an answer outside 2xx, ReadRefusal tries to parse the XML error
 * and Retryable judges it; other bodies are judged by status alone. New must build the client,
 * since it parses the endpoint and fills in the defaults that Send and Call rely on.
 */
#include "cloud/aws/client.h"

#include <algorithm>
#include <array>
#include <optional>
#include <pugixml.hpp>
#include <random>
#include <thread>

#include "core/ascii.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::cloud::aws {
namespace {

using namespace std::chrono_literals;

}  // namespace

std::optional<ServiceError> ReadRefusal(long status, std::string_view body,
                                        const net::Headers& headers) {
  pugi::xml_document doc;
  // A body that is not XML is no failure here: Send then reports the status code and an excerpt
  // instead.
  if (!doc.load_buffer(body.data(), body.size())) return std::nullopt;
  const pugi::xml_node root = doc.document_element();
  ServiceError refusal;
  refusal.status = status;
  if (std::string_view(root.name()) == "ErrorResponse") {
    refusal.code = root.child("Error").child_value("Code");
    refusal.message = root.child("Error").child_value("Message");
  } else if (std::string_view(root.name()) == "InvalidChangeBatch") {
    refusal.code = "InvalidChangeBatch";
    // Two messages "a" and "b" become "a; b"; the separator is added only once there is text
    // before it.
    for (const pugi::xml_node message : root.child("Messages").children("Message")) {
      if (!refusal.message.empty()) refusal.message += "; ";
      refusal.message += message.child_value();
    }
    if (refusal.message.empty()) refusal.message = root.child_value("Message");
  } else {
    return std::nullopt;
  }
  // Without a code there is nothing for Retryable to match or the error to name, so the caller
  // falls back to the raw answer.
  if (refusal.code.empty()) return std::nullopt;
  refusal.request_id = root.child_value("RequestId");
  if (refusal.request_id.empty()) refusal.request_id = headers.Get("x-amzn-RequestId");
  return refusal;
}

// The flag matters only when body holds an error. It defaults to false, so a failure is final
// unless Send marks it otherwise.
struct Client::Attempt {
  core::Result<std::string> body;
  bool retry = false;
};

core::Duration RetryDelay(int attempt) {
  // One generator per thread, so calls running in parallel need no lock around it.
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> jitter(200, 249);
  // Call passes 1 for the first wait: 400 to 498 ms. From 7 on the factor stays 128, so a wait is
  // at most 249 * 128 ms, about 31.9 s. The attempt must not be negative, as it is a shift count.
  return std::chrono::milliseconds(jitter(random)) * (1 << std::min(attempt, 7));
}

bool Retryable(const ServiceError& refusal) {
  static constexpr std::array<std::string_view, 6> kCodes = {"Throttling",
                                                             "ThrottlingException",
                                                             "RequestLimitExceeded",
                                                             "TooManyRequestsException",
                                                             "PriorRequestNotComplete",
                                                             "IDPCommunicationError"};
  // Codes are checked before the status because throttling can arrive with status 400, which the
  // status test alone would treat as final.
  if (std::find(kCodes.begin(), kCodes.end(), refusal.code) != kCodes.end()) return true;
  return refusal.status == 429 || refusal.status == 500 || refusal.status == 502 ||
         refusal.status == 503 || refusal.status == 504;
}

core::Result<Client> Client::New(ClientOptions options) {
  auto endpoint = ParseEndpoint(options.endpoint.url);
  if (!endpoint) return core::Fail(endpoint.error());
  if (!options.credentials) return core::Fail("no credentials given");
  if (!options.http) {
    options.http = std::make_shared<const net::HttpClient>(net::HttpClientOptions{.timeout = 60s});
  }
  // Zero or a negative number becomes 1: one request is sent and its failure is final.
  options.max_attempts = std::max(options.max_attempts, 1);
  return Client(std::move(options), std::move(*endpoint));
}

Client::Attempt Client::Send(const Request& request) const {
  // Keys are fetched for each attempt, so a retry signs with the current ones. A failure here
  // leaves retry false, and Call gives up without sending.
  auto credentials = options_.credentials->Retrieve();
  if (!credentials) return {core::Fail(core::Errorf("credentials: %w", credentials.error()))};

  SignedRequest signed_part{.method = request.method, .path = request.path, .query = request.query};
  signed_part.headers = {{"Host", endpoint_.host}};
  if (!request.body.empty()) signed_part.headers.emplace_back("Content-Type", request.content_type);
  signed_part.payload_hash = crypto::HexEncode(crypto::Sha256(request.body));
  // The signature carries the time of signing, so a retry after a long wait needs a new one. Sign
  // must run before the headers are copied into the HTTP request below, so that both hold the same
  // set.
  const std::string authorization =
      Sign(signed_part, *credentials, options_.endpoint.signing_region, options_.service,
           std::chrono::system_clock::now());

  net::HttpRequest http{.method = request.method, .url = endpoint_.base + request.path};
  const std::string query = CanonicalQuery(request.query);
  if (!query.empty()) http.url += "?" + query;
  http.headers = signed_part.headers;
  // An answer that echoes the request must not show the signature either.
  core::RegisterSecret(authorization);
  http.headers.emplace_back("Authorization", authorization);
  http.body = request.body;

  auto response = options_.http->Do(http);
  if (!response) return {core::Fail(response.error()), true};
  if (response->status >= 200 && response->status < 300) return {std::move(response->body)};
  if (auto refusal = ReadRefusal(response->status, response->body, response->headers)) {
    // Decided before the moves below empty the code that Retryable reads.
    const bool retry = Retryable(*refusal);
    return {core::Fail(Refusal("", refusal->status, std::move(refusal->code),
                               std::move(refusal->message), std::move(refusal->request_id))),
            retry};
  }
  // With no code to go by, the whole 5xx range counts as temporary: a plain 501 is retried here,
  // while a parsed refusal with 501 is not.
  const bool server_error = response->status >= 500 || response->status == 429;
  return {core::Fail(core::Sprintf("[status code %d] %s", response->status,
                                   core::AnswerExcerpt(core::TrimSpace(response->body)))),
          server_error};
}

core::Result<std::string> Client::Call(const Request& request) const {
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0) {
      const core::Duration delay = RetryDelay(attempt);
      if (options_.sleep) {
        options_.sleep(delay);
      } else {
        std::this_thread::sleep_for(delay);
      }
    }
    Attempt outcome = Send(request);
    if (outcome.body) return std::move(*outcome.body);
    // With max_attempts 5 the last attempt has index 4, since 4 + 1 >= 5; it returns without
    // another wait.
    if (!outcome.retry || attempt + 1 >= options_.max_attempts) {
      if (attempt == 0) {
        return core::Fail(core::Errorf("%s: %w", request.operation, outcome.body.error()));
      }
      return core::Fail(core::Errorf("%s: after %d attempts: %w", request.operation, attempt + 1,
                                     outcome.body.error()));
    }
  }
}

}  // namespace quillon::cloud::aws

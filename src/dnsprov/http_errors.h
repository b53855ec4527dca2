// The four error kinds of the hand-written service clients. Each keeps the request (method and
// URL) and, where there was one, the status and body; the cause stays inspectable.
//
//   transport failure   "unable to communicate with the API server: error: %v"
//   body read failure   "unable to read response body: [status code: %d] error: %v"
//   decoding failure    "unable to unmarshal response: [status code: %d] body: %s error: %v"
//   unexpected status   "unexpected status code: [status code: %d] body: %s"
//
// With VELA_DEBUG_CLIENT_VERBOSE_ERROR true, " [request: %s %s]" (method, URL) follows the first
// phrase. The URL shown there has its secret query parameters masked (redact.h). A body is shown as
// core::AnswerExcerpt of it: at most 512 bytes, the request's secrets masked by value.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "net/http_client.h"

namespace quillon::dnsprov {

enum class HttpErrorKind { kTransport, kReadBody, kUnmarshal, kUnexpectedStatus };

// Payload of the four kinds: find it with error.Find<HttpError>().
struct HttpError : core::ErrorDetail {
  HttpErrorKind kind = HttpErrorKind::kTransport;
  std::string method{};
  std::string url{};  // redacted
  long status_code = 0;
  std::string body{};  // trimmed, then at most core::AnswerExcerpt of it
};

// `text` without surrounding white space: how error texts show a body.
std::string_view Trim(std::string_view text);

core::Error TransportError(const net::HttpRequest& request, const core::Error& cause);
core::Error ReadBodyError(const net::HttpRequest& request, long status_code,
                          const core::Error& cause);
core::Error UnmarshalError(const net::HttpRequest& request, long status_code, std::string_view body,
                           const core::Error& cause);
core::Error UnexpectedStatusError(const net::HttpRequest& request, long status_code,
                                  std::string_view body);

}  // namespace quillon::dnsprov

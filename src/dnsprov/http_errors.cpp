#include "dnsprov/http_errors.h"

#include <utility>

#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "dnsprov/redact.h"

namespace quillon::dnsprov {
std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

namespace {

// "<phrase>[ [request: METHOD URL]]": the request only in verbose mode, read when the error is
// made.
std::string Lead(std::string_view phrase, const HttpError& detail) {
  std::string text(phrase);
  if (core::EnvTrue("VELA_DEBUG_CLIENT_VERBOSE_ERROR")) {
    text += core::Sprintf(" [request: %s %s]", detail.method, detail.url);
  }
  return text;
}

HttpError Detail(HttpErrorKind kind, const net::HttpRequest& request, long status_code,
                 std::string_view body) {
  HttpError detail;
  detail.kind = kind;
  detail.method = request.method;
  detail.url = RedactUrl(request.url);
  detail.status_code = status_code;
  // At most an excerpt of the answer, masked: an echo of the request must not carry its secrets
  // (or 64 MiB) into the error text.
  detail.body = core::AnswerExcerpt(Trim(body));
  return detail;
}

core::Error Make(std::string text, HttpError detail, const core::Error* cause) {
  if (cause == nullptr) return core::Error::Typed(std::move(text), std::move(detail));
  return core::Error::Wrap(std::move(text), *cause).With(std::move(detail));
}

// The HTTP client quotes the URL in its messages; a secret in the query must not ride along.
core::Error RedactedCause(const core::Error& cause) {
  const auto* failure = cause.Find<net::RequestError>();
  if (failure == nullptr) return cause;
  const std::string redacted = RedactUrl(failure->url);
  if (redacted == failure->url) return cause;
  const std::string from = core::Quote(failure->url);
  const std::string to = core::Quote(redacted);
  std::string message = cause.Message();
  for (auto at = message.find(from); at != std::string::npos; at = message.find(from, at)) {
    message.replace(at, from.size(), to);
    at += to.size();
  }
  net::RequestError copy = *failure;
  copy.url = redacted;
  return core::Error::Typed(std::move(message), std::move(copy));
}

}  // namespace

core::Error TransportError(const net::HttpRequest& request, const core::Error& cause) {
  const core::Error clean = RedactedCause(cause);
  HttpError detail = Detail(HttpErrorKind::kTransport, request, 0, "");
  std::string text = Lead("unable to communicate with the API server:", detail);
  text += core::Sprintf(" error: %v", clean);
  return Make(std::move(text), std::move(detail), &clean);
}

core::Error ReadBodyError(const net::HttpRequest& request, long status_code,
                          const core::Error& cause) {
  HttpError detail = Detail(HttpErrorKind::kReadBody, request, status_code, "");
  std::string text = Lead("unable to read response body:", detail);
  text += core::Sprintf(" [status code: %d] error: %v", status_code, cause);
  return Make(std::move(text), std::move(detail), &cause);
}

core::Error UnmarshalError(const net::HttpRequest& request, long status_code, std::string_view body,
                           const core::Error& cause) {
  HttpError detail = Detail(HttpErrorKind::kUnmarshal, request, status_code, body);
  std::string text = Lead("unable to unmarshal response:", detail);
  // A JSON reader quotes the token it stopped at, which can be most of the body: an excerpt.
  text += core::Sprintf(" [status code: %d] body: %s error: %s", status_code, detail.body,
                        core::AnswerExcerpt(cause.Message()));
  return Make(std::move(text), std::move(detail), &cause);
}

core::Error UnexpectedStatusError(const net::HttpRequest& request, long status_code,
                                  std::string_view body) {
  HttpError detail = Detail(HttpErrorKind::kUnexpectedStatus, request, status_code, body);
  std::string text = Lead("unexpected status code:", detail);
  text += core::Sprintf(" [status code: %d] body: %s", status_code, detail.body);
  return Make(std::move(text), std::move(detail), nullptr);
}

}  // namespace quillon::dnsprov

/*
 * Checks the errors that API clients build when an HTTP exchange goes wrong: no connection, an
 * unreadable body, a body that doesn't parse, or an unexpected status. The tests share one request
 * whose URL carries a secret. They compare the message in plain and verbose mode, then look inside
 * the error for its typed detail and its cause. In both places the secret must be masked, since
 * callers may print either.
 */
#include "dnsprov/http_errors.h"

#include <gtest/gtest.h>

#include <string>

#include "acme/scoped_env.h"

namespace quillon::dnsprov {
namespace {

using quillon::testing::ScopedEnv;

// The URL mixes a harmless parameter with a secret one, so the expected texts show that auth-id is
// kept while auth-password turns into ***.
net::HttpRequest Request() {
  net::HttpRequest request;
  request.method = "POST";
  request.url = "https://api.example.test/dns/add.json?auth-id=7&auth-password=hunter2";
  return request;
}

TEST(HttpErrors, TextsWithAndWithoutVerboseMode) {
  const core::Error cause("connection refused");
  // Whitespace surrounds the JSON on purpose: the expected messages contain the body with both
  // ends trimmed.
  const std::string body = "\n  {\"error\":\"bad\"}\t\n";
  // One row per mode, with the expected text of the four error builders. Verbose mode adds the
  // method and masked URL; the status and body appear in both modes where they apply.
  struct Case {
    const char* verbose;
    std::string transport, read, unmarshal, status;
  } cases[] = {
      {"false", "unable to communicate with the API server: error: connection refused",
       "unable to read response body: [status code: 502] error: connection refused",
       "unable to unmarshal response: [status code: 200] body: {\"error\":\"bad\"} error: "
       "connection refused",
       "unexpected status code: [status code: 404] body: {\"error\":\"bad\"}"},
      // The URL of the request shows its secret parameters masked.
      {"true",
       "unable to communicate with the API server: [request: POST "
       "https://api.example.test/dns/add.json?auth-id=7&auth-password=***] error: connection "
       "refused",
       "unable to read response body: [request: POST "
       "https://api.example.test/dns/add.json?auth-id=7&auth-password=***] [status code: 502] "
       "error: connection refused",
       "unable to unmarshal response: [request: POST "
       "https://api.example.test/dns/add.json?auth-id=7&auth-password=***] [status code: 200] "
       "body: {\"error\":\"bad\"} error: connection refused",
       "unexpected status code: [request: POST "
       "https://api.example.test/dns/add.json?auth-id=7&auth-password=***] [status code: 404] "
       "body: {\"error\":\"bad\"}"},
  };
  for (const auto& c : cases) {
    // Created anew in each round and before the errors, so that they are built under the mode of
    // the current row.
    ScopedEnv env{{"VELA_DEBUG_CLIENT_VERBOSE_ERROR", c.verbose}};
    EXPECT_EQ(TransportError(Request(), cause).Message(), c.transport);
    EXPECT_EQ(ReadBodyError(Request(), 502, cause).Message(), c.read);
    EXPECT_EQ(UnmarshalError(Request(), 200, body, cause).Message(), c.unmarshal);
    EXPECT_EQ(UnexpectedStatusError(Request(), 404, body).Message(), c.status);
  }
}

TEST(HttpErrors, KindRequestAndCauseStayInspectable) {
  ScopedEnv env{{"VELA_DEBUG_CLIENT_VERBOSE_ERROR", ""}};
  const core::Error error =
      UnmarshalError(Request(), 200, " <html> ", core::Error("invalid character '<'"));
  const auto* detail = error.Find<HttpError>();
  // Find gives a null pointer when the error carries no such detail, so the test must stop here
  // before reading the fields.
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->kind, HttpErrorKind::kUnmarshal);
  EXPECT_EQ(detail->method, "POST");
  EXPECT_EQ(detail->status_code, 200);
  EXPECT_EQ(detail->body, "<html>");
  ASSERT_NE(error.Cause(), nullptr);
  // The original error stays reachable as an object of its own, besides being part of the message
  // text.
  EXPECT_EQ(error.Cause()->Message(), "invalid character '<'");

  const core::Error unexpected = UnexpectedStatusError(Request(), 500, "");
  const auto* status = unexpected.Find<HttpError>();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->kind, HttpErrorKind::kUnexpectedStatus);
}

// The HTTP client's own message names the URL; its query secrets are masked there too.
TEST(HttpErrors, TransportCauseLosesTheQuerySecret) {
  ScopedEnv env{{"VELA_DEBUG_CLIENT_VERBOSE_ERROR", "0"}};
  net::RequestError failure;
  failure.op = "Post";
  failure.url = Request().url;
  failure.timeout = true;
  // The secret now sits in two places, the message of the cause and the url field of its typed
  // detail. Masking one would still leave the other readable.
  const core::Error cause = core::Error::Typed(
      "Post \"" + Request().url + "\": Operation timed out after 10000 milliseconds", failure);

  const core::Error error = TransportError(Request(), cause);
  EXPECT_EQ(error.Message(),
            "unable to communicate with the API server: error: Post "
            "\"https://api.example.test/dns/add.json?auth-id=7&auth-password=***\": Operation "
            "timed out after 10000 milliseconds");
  // The typed detail must survive the masking, so that a caller can still recognise a timeout. Its
  // URL is checked separately because the message comparison above says nothing about it.
  const auto* kept = error.Find<net::RequestError>();
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->timeout);
  EXPECT_EQ(kept->url.find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace quillon::dnsprov

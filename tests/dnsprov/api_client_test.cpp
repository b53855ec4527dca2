/*
 * Checks the path of a JSON API call: NewJsonRequest builds the request, ApiClient sends it, and
 * the answer comes back as JSON, as a typed record or as an error. A loopback server plays the
 * service; a test sets its answer with Answer before sending and reads what arrived from seen. The
 * failure tests pin the message texts and, in places, the HttpError kind behind them. Two small
 * tests at the end cover endpoint overrides and the joining of URLs.
 */
#include "dnsprov/api_client.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "acme/scoped_env.h"
#include "core/env.h"
#include "dnsprov/json_request.h"
#include "dnsprov/loopback_api.h"

namespace quillon::dnsprov {
namespace {

using quillon::testing::ScopedEnv;

struct Record {
  std::string id;
  int ttl = 0;
};
// at and get_to throw on a missing key or a wrong type, so a malformed answer cannot turn into a
// half-filled Record. SendAs has to report that exception as a decoding error.
void from_json(const core::Json& j, Record& r) {
  j.at("id").get_to(r.id);
  j.at("ttl").get_to(r.ttl);
}
void to_json(core::Json& j, const Record& r) { j = {{"id", r.id}, {"ttl", r.ttl}}; }

// A to_json that throws stands for any payload that cannot be encoded.
struct Throwing {};
// The text "cycle" comes back at the end of the error message in BuildFailures.
void to_json(core::Json&, const Throwing&) { throw std::runtime_error("cycle"); }

// The variable is overridden only until this function returns, so it covers the building of the
// transport and not the later sends.
ApiClient PlainClient() {
  ScopedEnv env{{"VELA_DEBUG_DNS_API_HTTP_CLIENT", "false"}};
  return ApiClient(NewTransport(std::make_shared<const net::HttpClient>(net::HttpClientOptions{})));
}

TEST(JsonRequest, HeadersAndBody) {
  auto without = NewJsonRequest("GET", "https://api.example.test/zones?name=a");
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(without->method, "GET");
  // decltype builds the expected value in the field's own type, so the test need not name that
  // type.
  EXPECT_EQ(without->headers, (decltype(without->headers){{"Accept", "application/json"}}));
  EXPECT_TRUE(without->body.empty());

  // The program's JSON form: compact, keys sorted, HTML characters escaped.
  auto with = NewJsonRequest("POST", "https://api.example.test/records",
                             core::Json{{"name", "<a&b>"}, {"content", "\"v\""}, {"ttl", 120}});
  ASSERT_TRUE(with.has_value());
  EXPECT_EQ(with->headers, (decltype(with->headers){{"Accept", "application/json"},
                                                    {"Content-Type", "application/json"}}));
  EXPECT_EQ(with->body,
            "{\"content\":\"\\\"v\\\"\",\"name\":\"\\u003ca\\u0026b\\u003e\",\"ttl\":120}");

  auto typed = NewJsonRequest("PUT", "https://api.example.test/r", Record{"r1", 60});
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->body, "{\"id\":\"r1\",\"ttl\":60}");
}

TEST(JsonRequest, BuildFailures) {
  auto bad_url = NewJsonRequest("GET", "api.example.test/no-scheme");
  ASSERT_FALSE(bad_url.has_value());
  EXPECT_TRUE(bad_url.error().Message().starts_with("unable to create request: "))
      << bad_url.error().Message();
  // A space cannot be part of an HTTP method, so the request is refused while it is built and
  // nothing is sent.
  auto bad_method = NewJsonRequest("GE T", "https://api.example.test/");
  ASSERT_FALSE(bad_method.has_value());
  EXPECT_EQ(bad_method.error().Message(), "unable to create request: invalid method \"GE T\"");

  // The exception thrown by to_json must come out as an error value, with a prefix of its own that
  // sets encoding apart from a bad URL or method.
  auto bad_body = NewJsonRequest("POST", "https://api.example.test/", Throwing{});
  ASSERT_FALSE(bad_body.has_value());
  EXPECT_EQ(bad_body.error().Message(), "failed to create request JSON body: cycle");
}

TEST(UserAgentText, ProductBuildSystemAndArchitecture) {
  EXPECT_TRUE(std::regex_match(
      UserAgent(), std::regex(R"(tarnwick-vela/4\.31\.0 \(release; [a-z]+; [a-z0-9]+\))")))
      << UserAgent();
#if defined(__linux__) && defined(__x86_64__)
  // The architecture is given as amd64, not x86_64; the pattern above has no underscore and would
  // refuse the latter.
  EXPECT_EQ(UserAgent(), "tarnwick-vela/4.31.0 (release; linux; amd64)");
#endif
}

TEST(ApiClient, DecodesSuccessfulAnswers) {
  LoopbackApi api;
  const ApiClient client = PlainClient();

  api.Answer(201, R"({"id":"rec-9","ttl":120})");
  // The request carries an empty id and the answer "rec-9", so the id checked below can only come
  // from the decoded answer.
  auto request = NewJsonRequest("POST", api.url("/zones/z1/records"), Record{"", 120});
  ASSERT_TRUE(request.has_value());
  auto record = client.SendAs<Record>(*request);
  ASSERT_TRUE(record.has_value()) << record.error().Message();
  EXPECT_EQ(record->id, "rec-9");
  ASSERT_EQ(api.seen().size(), 1u);
  EXPECT_EQ(api.seen()[0].target, "/zones/z1/records");
  EXPECT_EQ(api.seen()[0].body, R"({"id":"","ttl":120})");

  api.Answer(204, "");  // an empty body is JSON null, not a decoding failure
  auto empty = client.SendJson(*NewJsonRequest("DELETE", api.url("/zones/z1/records/9")));
  ASSERT_TRUE(empty.has_value()) << empty.error().Message();
  EXPECT_TRUE(empty->is_null());
}

TEST(ApiClient, FailuresUseTheSharedKinds) {
  ScopedEnv env{{"VELA_DEBUG_CLIENT_VERBOSE_ERROR", "false"}};
  LoopbackApi api;
  const ApiClient client = PlainClient();
  // One request is sent again and again; what changes between the steps is the prepared answer or
  // the rules.
  const auto request = *NewJsonRequest("GET", api.url("/zones"));

  // The blanks before the markup and the line break after it are missing from the expected
  // message, so the body is trimmed before it is quoted.
  api.Answer(200, "  <html>oops</html>\n", "text/html");
  auto undecodable = client.SendJson(request);
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_TRUE(undecodable.error().Message().starts_with(
      "unable to unmarshal response: [status code: 200] body: <html>oops</html> error: "))
      << undecodable.error().Message();

  api.Answer(200, R"({"id":7})");  // JSON, but not a Record
  // The id is a number where Record wants a string, and ttl is missing. The status is 200 and the
  // text parses, yet the result is a decoding error.
  auto wrong_shape = client.SendAs<Record>(request);
  ASSERT_FALSE(wrong_shape.has_value());
  EXPECT_EQ(wrong_shape.error().Find<HttpError>()->kind, HttpErrorKind::kUnmarshal);

  api.Answer(403, R"({"errors":[{"code":9109,"message":"Invalid access token"}]})");
  auto unexpected = client.SendJson(request);
  ASSERT_FALSE(unexpected.has_value());
  EXPECT_EQ(unexpected.error().Message(),
            "unexpected status code: [status code: 403] body: "
            R"({"errors":[{"code":9109,"message":"Invalid access token"}]})");

  // The service's own error record wins where it decodes.
  const ResponseRules rules{
      .service_error = [](long status, const core::Json& body) -> std::optional<core::Error> {
        // Returning nullopt hands the answer back to the generic "unexpected status code" error.
        // Without this check the indexing below would run on a body that has no errors array.
        if (!body.contains("errors")) return std::nullopt;
        return core::Error(core::Sprintf("[status code %d] %d: %s", status,
                                         body["errors"][0]["code"].get<int>(),
                                         body["errors"][0]["message"].get<std::string>()));
      }};
  // The 403 answer set above is still in force. The rule turns it into "[status code 403] 9109:
  // Invalid access token", where the call without rules quoted the raw body.
  auto service = client.SendJson(request, rules);
  ASSERT_FALSE(service.has_value());
  EXPECT_EQ(service.error().Message(), "[status code 403] 9109: Invalid access token");

  api.Answer(500, "not json");
  // This body is not JSON, so the rule has no record to read and the generic error appears
  // although the rule was given.
  auto fallback = client.SendJson(request, rules);
  ASSERT_FALSE(fallback.has_value());
  EXPECT_EQ(fallback.error().Message(),
            "unexpected status code: [status code: 500] body: not json");

  api.Answer(201, "{}");
  // A 201 passes by default, as the decoding test shows; this flag narrows success to 200 alone.
  auto only_200 = client.SendJson(request, {.only_200 = true});
  ASSERT_FALSE(only_200.has_value());
  EXPECT_EQ(only_200.error().Message(), "unexpected status code: [status code: 201] body: {}");
}

TEST(ApiClient, TransportFailure) {
  ScopedEnv env{{"VELA_DEBUG_CLIENT_VERBOSE_ERROR", ""}};
  std::string closed_url;
  {
    LoopbackApi gone;
    // The URL is kept past the server's scope. Once the block ends nothing listens on that port,
    // so the connection fails.
    closed_url = gone.url("/zones");
  }
  auto failed = PlainClient().Send(*NewJsonRequest("GET", closed_url));
  ASSERT_FALSE(failed.has_value());
  // Only the start is compared, because the reason after the URL depends on the system.
  EXPECT_TRUE(failed.error().Message().starts_with(
      "unable to communicate with the API server: error: Get \"" + closed_url + "\": "))
      << failed.error().Message();
  EXPECT_EQ(failed.error().Find<HttpError>()->kind, HttpErrorKind::kTransport);
}

TEST(ApiEndpointUrl, OverrideAndJoin) {
  ScopedEnv env;
  // A value already set in the shell would hide the default, so the variable is removed first.
  env.Unset("QUILLON_ENDPOINT_BUNNY");
  EXPECT_EQ(core::ServiceEndpoint("BUNNY", "https://api.bunny.net"), "https://api.bunny.net");
  env.Set("QUILLON_ENDPOINT_BUNNY", "http://127.0.0.1:8080");
  EXPECT_EQ(core::ServiceEndpoint("BUNNY", "https://api.bunny.net"), "http://127.0.0.1:8080");

  // Exactly one slash joins the parts, whether both sides bring one or neither does.
  EXPECT_EQ(JoinUrl("http://h/client/v4/", "/zones"), "http://h/client/v4/zones");
  EXPECT_EQ(JoinUrl("http://h/client/v4", "zones"), "http://h/client/v4/zones");
}

}  // namespace
}  // namespace quillon::dnsprov

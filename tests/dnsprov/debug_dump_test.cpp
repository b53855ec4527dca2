#include "dnsprov/debug_dump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acme/scoped_env.h"
#include "dnsprov/loopback_api.h"
#include "dnsprov/redact.h"

namespace quillon::dnsprov {
namespace {

using quillon::testing::ScopedEnv;

std::shared_ptr<const Transport> Plain() {
  return std::make_shared<const ClientTransport>(
      std::make_shared<const net::HttpClient>(net::HttpClientOptions{}));
}

TEST(DebugDump, MasksTheHeaderPatternsInAnyCase) {
  LoopbackApi api;
  api.Answer(200, R"({"ok":true})", "application/json", {{"X-Auth-Token", "issued-secret"}});
  std::vector<std::string> blocks;
  const DumpTransport dump(Plain(), "tarnwick-vela/4.31.0 (release; linux; amd64)", {},
                           [&](std::string_view block) { blocks.emplace_back(block); });

  net::HttpRequest request;
  request.method = "POST";
  request.url = api.url("/client/v4/zones");
  request.headers = {{"authorization", "Bearer tok-123"},
                     {"Token", "t1"},
                     {"X-TOKEN", "t2"},
                     {"Auth-Token", "t3"},
                     {"X-Api-Key", "k1"},
                     {"api-key", "k2"},
                     {"X-Api-Secret", "s1"},
                     {"X-Auth-Email", "me@example.org"},
                     {"Content-Type", "application/json"}};
  request.body = R"({"name":"_acme-challenge.example.org"})";
  auto response = dump.Do(request);
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  EXPECT_EQ(response->body, R"({"ok":true})");

  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0],
            "[HTTP Request]\n"
            "POST /client/v4/zones HTTP/1.1\n"
            "Host: 127.0.0.1:" +
                api.url().substr(api.url().rfind(':') + 1) +
                "\n"
                "User-Agent: tarnwick-vela/4.31.0 (release; linux; amd64)\n"
                "Content-Length: 38\n"
                "authorization: ***\n"
                "Token: ***\n"
                "X-TOKEN: ***\n"
                "Auth-Token: ***\n"
                "X-Api-Key: ***\n"
                "api-key: ***\n"
                "X-Api-Secret: ***\n"
                "X-Auth-Email: me@example.org\n"
                "Content-Type: application/json\n"
                "\n"
                R"({"name":"_acme-challenge.example.org"})"
                "\n");
  EXPECT_TRUE(blocks[1].starts_with("[HTTP Response]\nHTTP/1.1 200 OK\n")) << blocks[1];
  EXPECT_NE(blocks[1].find("X-Auth-Token: ***\n"), std::string::npos) << blocks[1];
  EXPECT_EQ(blocks[1].find("issued-secret"), std::string::npos) << blocks[1];
  EXPECT_TRUE(blocks[1].ends_with("\n\n{\"ok\":true}\n")) << blocks[1];
}

// Secrets that travel outside headers: query parameters, form fields, JSON members.
TEST(DebugDump, MasksSecretsInQueriesFormsAndJson) {
  LoopbackApi api;
  api.Answer(200, R"({"session":{"token":"sess-1","user":"u"},"status":"Success"})");
  std::vector<std::string> blocks;
  const DumpTransport dump(Plain(), "", {},
                           [&](std::string_view block) { blocks.emplace_back(block); });

  net::HttpRequest query;
  query.url = api.url(
      "/dns/records.json?auth-id=42&auth-password=pw%21&host=_acme&API-KEY=k&access_token=t&"
      "type=TXT");
  ASSERT_TRUE(dump.Do(query).has_value());
  EXPECT_NE(blocks[0].find("GET /dns/records.json?auth-id=42&auth-password=***&host=_acme&"
                           "API-KEY=***&access_token=***&type=TXT HTTP/1.1\n"),
            std::string::npos)
      << blocks[0];
  EXPECT_NE(blocks[1].find(R"({"session":{"token":"***","user":"u"},"status":"Success"})"),
            std::string::npos)
      << blocks[1];

  net::HttpRequest form;
  form.method = "POST";
  form.url = api.url("/api/v2/domain/?act=adddnsrecord");
  form.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  form.body = "username=me&time=1700000000000&token=abc123&value=v%20x&ApiSecret=s";
  ASSERT_TRUE(dump.Do(form).has_value());
  EXPECT_NE(
      blocks[2].find("\n\nusername=me&time=1700000000000&token=***&value=v%20x&ApiSecret=***"),
      std::string::npos)
      << blocks[2];

  net::HttpRequest json;
  json.method = "POST";
  json.url = api.url("/login");
  json.headers = {{"Content-Type", "application/json"}};
  json.body = R"({"login":{"password":"p","user":"me"},"keys":[{"secretKey":"s"}]})";
  ASSERT_TRUE(dump.Do(json).has_value());
  EXPECT_NE(
      blocks[4].find(R"({"keys":[{"secretKey":"***"}],"login":{"password":"***","user":"me"}})"),
      std::string::npos)
      << blocks[4];

  // What reached the server is untouched.
  ASSERT_EQ(api.seen().size(), 3u);
  EXPECT_EQ(api.seen()[1].body, form.body);
  EXPECT_EQ(api.seen()[2].body, json.body);
  for (const auto& block : blocks) {
    for (const char* secret : {"pw%21", "abc123", "sess-1", "\"p\""}) {
      EXPECT_EQ(block.find(secret), std::string::npos) << secret << " in " << block;
    }
  }
}

TEST(DebugDump, LiteralReplacementsAndFailedExchanges) {
  std::string closed_url;
  {
    LoopbackApi gone;
    closed_url = gone.url("/zones");
  }
  std::vector<std::string> blocks;
  const DumpTransport dump(Plain(), "", {{"global-key-9", "***"}},
                           [&](std::string_view block) { blocks.emplace_back(block); });
  net::HttpRequest request;
  request.url = closed_url;
  request.headers = {{"X-Auth-Key", "global-key-9"}, {"X-Custom", "global-key-9"}};
  EXPECT_FALSE(dump.Do(request).has_value());
  ASSERT_EQ(blocks.size(), 1u);  // no response to show
  EXPECT_NE(blocks[0].find("X-Custom: ***\n"), std::string::npos) << blocks[0];
  EXPECT_EQ(blocks[0].find("global-key-9"), std::string::npos) << blocks[0];
}

TEST(DebugDump, MaskDumpFollowsTheLineAnchoredPatterns) {
  EXPECT_EQ(MaskDump("Authorization: Basic x\nX-Authorization: y\nAuthorization:\n Token: z\n"
                     "token:abc\nbody Token: q",
                     {}),
            "Authorization: ***\nX-Authorization: y\nAuthorization:\n Token: z\ntoken: ***\n"
            "body Token: q");
}

TEST(DebugDump, SwitchedByTheEnvironment) {
  LoopbackApi api;
  auto client = std::make_shared<const net::HttpClient>(net::HttpClientOptions{});
  net::HttpRequest request;
  request.url = api.url("/ping?apikey=zzz");
  {
    ScopedEnv env{{"VELA_DEBUG_DNS_API_HTTP_CLIENT", "true"}};
    const auto transport = NewTransport(client);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(transport->Do(request).has_value());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.starts_with("[HTTP Request]\nGET /ping?apikey=*** HTTP/1.1\n")) << out;
    EXPECT_NE(out.find("[HTTP Response]\nHTTP/1.1 200 OK\n"), std::string::npos) << out;
  }
  {
    ScopedEnv env{{"VELA_DEBUG_DNS_API_HTTP_CLIENT", "yes"}};  // not a true text
    const auto transport = NewTransport(client);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(transport->Do(request).has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
}

TEST(Redact, UrlsAndNames) {
  EXPECT_EQ(RedactUrl("https://user:pa55@api.example.test:8443/p?a=1&secret=2#frag"),
            "https://user:***@api.example.test:8443/p?a=1&secret=***#frag");
  EXPECT_EQ(RedactUrl("https://api.example.test/p"), "https://api.example.test/p");
  EXPECT_EQ(RedactQuery("api%2Dkey=1&flag&=x&&b=2"), "api%2Dkey=***&flag&=x&&b=2");
  for (const char* name : {"password", "AuthPassword", "x-api-secret", "ApiKey", "access_token"}) {
    EXPECT_TRUE(IsSecretName(name)) << name;
  }
  for (const char* name : {"auth-id", "username", "host", "Authorization"}) {
    EXPECT_FALSE(IsSecretName(name)) << name;
  }
  EXPECT_EQ(RedactJson("not json {"), "not json {");
  EXPECT_EQ(RedactJson(R"({"b":1,  "a":2})"), R"({"b":1,  "a":2})");  // untouched when clean
}

}  // namespace
}  // namespace quillon::dnsprov

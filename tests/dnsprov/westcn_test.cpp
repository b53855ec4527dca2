// The westcn provider against the west.cn stand-in, which decodes the GBK form, recomputes the
// MD5 token from the password and the time sent, and answers in GBK.
#include "dnsprov/westcn.h"

#include <gtest/gtest.h>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/gbk.h"
#include "dnsprov/knot_zones.h"
#include "dnsprov/loopback_api.h"
#include "fakes/westcn.h"

namespace quillon::dnsprov::westcn {
namespace {

constexpr char kKeyAuth[] = "token-1.thumbprint";

// Build order matters here: knot_ comes from the base class, westcn_ takes its pointer, and env_
// needs the URL of westcn_. Providers made in a test then reach the fake through the endpoint
// variable.
class WestcnProvider : public testing::KnotZones {
 protected:
  // Returns a fresh copy with credentials the fake accepts, so a test can spoil one field without
  // touching the others.
  Config TestConfig() const {
    Config config = NewDefaultConfig();
    config.username = "west-user";
    config.password = "west-api-password";
    return config;
  }

  fakes::WestcnServer westcn_{{.knot = knot_.get()}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_WESTCN", westcn_.Url()}};
};

TEST_F(WestcnProvider, PresentBooksTheIdAndCleanUpDeletesIt) {
  const Config config = TestConfig();
  auto provider = NewDNSProviderConfig(&config).value();
  const std::string value = acme::GetChallengeInfo("www.example.test", kKeyAuth).value;
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", kKeyAuth).has_value());

  const auto calls = westcn_.Calls();
  // One request is the whole of Present: the zone example.test is worked out without asking the
  // service, and the answer to the add already carries the record's ID.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].target, "/api/v2/domain/?act=adddnsrecord");
  EXPECT_EQ(calls[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(calls[0].Param("domain"), "example.test");
  EXPECT_EQ(calls[0].Param("host"), "_acme-challenge.www");
  EXPECT_EQ(calls[0].Param("type"), "TXT");
  EXPECT_EQ(calls[0].Param("value"), value);
  EXPECT_EQ(calls[0].Param("ttl"), "60");
  EXPECT_EQ(calls[0].Param("username"), "west-user");
  // The password must stay off the wire; what travels is the token computed from it.
  EXPECT_FALSE(calls[0].HasParam("password"));
  EXPECT_EQ(Served("_acme-challenge.www.example.test."), std::vector<std::string>{value});

  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
  ASSERT_EQ(westcn_.Calls().size(), 2u);
  EXPECT_EQ(westcn_.Calls()[1].target, "/api/v2/domain/?act=deldnsrecord");
  // The ID the fake gave out in its answer to the add. The provider made no other request, so it
  // can only have it from there.
  EXPECT_EQ(westcn_.Calls()[1].Param("id"), "5000");
  EXPECT_EQ(westcn_.Calls()[1].Param("domain"), "example.test");
  EXPECT_TRUE(westcn_.Records().empty());
  EXPECT_TRUE(Served("_acme-challenge.www.example.test.").empty());

  // A successful delete also drops the booked ID. The repeat is therefore refused locally, and the
  // call count stays at two.
  EXPECT_EQ(provider->CleanUp("www.example.test", "token-1", kKeyAuth).error().Message(),
            "westcn: unknown record ID for '_acme-challenge.www.example.test.' 'token-1'");
  EXPECT_EQ(westcn_.Calls().size(), 2u);
}

TEST_F(WestcnProvider, Refusals) {
  Config config = TestConfig();
  // Construction checks that credentials are there, not that they are right. An absent password is
  // caught at once, a wrong one only when the service answers.
  config.password = "";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(), "westcn: credentials missing");
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "westcn: the configuration of the DNS provider is nil");
  config = TestConfig();
  config.password = "not-the-password";
  // The service's message arrives in GBK and reads as Chinese text.
  EXPECT_EQ(NewDNSProviderConfig(&config)
                .value()
                ->Present("www.example.test", "t", kKeyAuth)
                .error()
                .Message(),
            "westcn: add record: 10001: 身份验证失败，请检查用户名和API密码 (500)");
  // The wrong password is still set but plays no part: the zone is looked up before any call to
  // the service, and .invalid is reserved, so no zone can be found.
  auto outside =
      NewDNSProviderConfig(&config).value()->Present("www.nowhere.invalid", "t", kKeyAuth);
  EXPECT_TRUE(outside.error().Message().starts_with(
      "westcn: could not find zone for domain \"www.nowhere.invalid\": "))
      << outside.error().Message();
}

// Two calls in the same millisecond carry the same time and token, and the service takes both.
TEST(WestcnClient, TokensInTheSameMillisecond) {
  // A fixed result pins how user, password and time are joined. Comparing Token() with itself, as
  // at the end of this test, would not notice a change in that recipe.
  EXPECT_EQ(Token("user", "apipass", "1700000000000"), "471bd615e7c50bc28a0264ef78664339");
  fakes::WestcnServer westcn({});
  const int64_t now = NowMilliseconds();
  // The last argument is the client's clock. Returning one captured value puts both requests in
  // the same millisecond for certain, where the real clock would do so by chance.
  const Client client("west-user", "west-api-password", nullptr, westcn.Url() + "/api/v2",
                      [now] { return now; });
  ASSERT_TRUE(client.AddRecord("example.test", "a", "TXT", "one", 60).has_value());
  ASSERT_TRUE(client.AddRecord("example.test", "b", "TXT", "two", 60).has_value());
  const auto calls = westcn.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Param("time"), std::to_string(now));
  EXPECT_EQ(calls[1].Param("time"), calls[0].Param("time"));
  EXPECT_EQ(calls[1].Param("token"), calls[0].Param("token"));
  // Host and value differ between the two calls and yet the token is the same, as it depends on
  // nothing but user, password and time.
  EXPECT_EQ(calls[0].Param("token"), Token("west-user", "west-api-password", std::to_string(now)));
}

TEST(WestcnClient, GbkRoundTrip) {
  // Known GBK bytes both ways, and a character GBK lacks.
  EXPECT_EQ(Utf8ToGbk("中文 ok").value(), "\xD6\xD0\xCE\xC4 ok");
  EXPECT_EQ(GbkToUtf8("\xD6\xD0\xCE\xC4").value(), "中文");
  // The position counts bytes from zero: a takes byte 0, so the emoji starts at byte 1.
  EXPECT_EQ(Utf8ToGbk("a😀").error().Message(), "UTF-8 text has no GBK form at byte 1");
  // 0xFF can't begin a GBK character, so decoding fails instead of returning replacement text.
  EXPECT_FALSE(GbkToUtf8("\xFF\xFF").has_value());

  // A user name and a host in Chinese travel as GBK and arrive as the same text.
  fakes::WestcnServer westcn({.username = "西部用户", .domains = {"例子.test"}});
  const Client client("西部用户", "密码", nullptr, westcn.Url() + "/api/v2");
  // This fake was not told the password, so it refuses the call; the next one is given the same
  // password as the client and accepts it. A refusal of the second would point to the encoding,
  // since the token is computed over Chinese text as well.
  auto refused = client.AddRecord("例子.test", "主机", "TXT", "值", 60);
  EXPECT_EQ(refused.error().Message(), "10001: 身份验证失败，请检查用户名和API密码 (500)");
  fakes::WestcnServer right({.username = "西部用户", .password = "密码", .domains = {"例子.test"}});
  const Client ok("西部用户", "密码", nullptr, right.Url() + "/api/v2");
  ASSERT_TRUE(ok.AddRecord("例子.test", "主机", "TXT", "值", 60).has_value());
  const auto call = right.Calls().at(0);
  EXPECT_EQ(call.Param("username"), "西部用户");
  EXPECT_EQ(call.Param("host"), "主机");
  EXPECT_EQ(right.Records().at(0).value, "值");
  // On the wire: GBK bytes, percent-escaped ("主机" is D6 F7 BB FA).
  EXPECT_NE(call.body.find("host=%D6%F7%BB%FA"), std::string::npos) << call.body;
  // In UTF-8 the first character of the host would be E4 B8 BB, so finding that sequence would
  // mean the text went out unconverted.
  EXPECT_EQ(call.body.find("%E4%B8%BB"), std::string::npos) << call.body;  // no UTF-8

  EXPECT_EQ(ok.DeleteRecord("例子.test", "1").error().Message(), "20003: 解析记录不存在 (500)");
}

// Canned answers drive the client through its checks in turn: HTTP status, decoding of the body,
// then the fields it needs.
TEST(WestcnClient, AnswersOutsideTheRules) {
  LoopbackApi api;
  const Client client("u", "p", nullptr, api.url("/api/v2"));
  api.Answer(502, "bad gateway", "text/plain");
  EXPECT_EQ(client.DeleteRecord("example.test", "1").error().Message(),
            "unexpected status code: [status code: 502] body: bad gateway");
  // The body reports success, but the HTTP status is judged first, so the call still fails.
  api.Answer(201, R"({"result":200})");  // only 200 counts
  EXPECT_TRUE(client.DeleteRecord("example.test", "1")
                  .error()
                  .Message()
                  .starts_with("unexpected status code: [status code: 201]"));
  // Bytes that are not GBK are reported as an unreadable answer, with the status kept in the
  // message, even though the status itself was fine.
  api.Answer(200, "\xFF\xFE not gbk", "text/html");
  EXPECT_TRUE(client.DeleteRecord("example.test", "1")
                  .error()
                  .Message()
                  .starts_with("unable to unmarshal response: [status code: 200]"));
  // Success without an ID counts as an error, because the record could not be deleted later.
  api.Answer(200, R"({"result":200,"data":{}})");
  EXPECT_EQ(client.AddRecord("example.test", "a", "TXT", "v", 60).error().Message(),
            "the answer names no record ID");

  quillon::testing::ScopedEnv env{{"QUILLON_ENDPOINT_WESTCN", ""}};
  EXPECT_EQ(ApiBaseUrl(), "https://api.west.cn/api/v2");
}

}  // namespace
}  // namespace quillon::dnsprov::westcn

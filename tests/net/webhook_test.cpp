#include "net/webhook.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/secret_values.h"
#include "fakes/hostile.h"
#include "fakes/loopback_tls.h"

namespace quillon::net {
namespace {

using testing::LoopbackServer;

// A loopback endpoint that records what it received and answers with a chosen status.
class Endpoint {
 public:
  explicit Endpoint(LoopbackServer& server) : server_(server) {
    const auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      last_ = req;
      res.status = status_;
      res.set_content(reply_, "text/plain");
    };
    server_.server().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(server_.Url("/landed"), 302);
    });
    server_.server().Get(".*", record);
    server_.server().Post(".*", record);
    server_.Start();
  }
  void Answer(int status, std::string reply) {
    status_ = status;
    reply_ = std::move(reply);
  }
  httplib::Request last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  LoopbackServer& server_;
  std::mutex mutex_;
  httplib::Request last_;
  int status_ = 200;
  std::string reply_ = "ok";
};

TEST(Webhook, HeaderParsing) {
  const WebhookConfig config;
  auto ok = config.ParseHeaders("\r\nx-api-KEY: a:b \n\nAccept: x\naccept: y\r\n");
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(ok->at("X-Api-Key"), std::vector<std::string>{"a:b"});
  EXPECT_EQ(ok->at("Accept"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(config.ParseHeaders("A: 1\nX-Token").error().Message(),
            "解析请求头错误 第2行: X-Token");
  // A line that lost its colon may carry a credential: only its first word is quoted.
  EXPECT_EQ(config.ParseHeaders("Authorization Bearer abc").error().Message(),
            "解析请求头错误 第1行: Authorization …");
  EXPECT_EQ(config.ParseHeaders(": v").error().Message(), "请求头Key第1行为空");
  EXPECT_EQ(config.ParseHeaders("\n\nK:  ").error().Message(), "请求头Key第3行为空");
}

TEST(Webhook, PlaceholdersTakeTheLongestNameAndStayValidJson) {
  const std::map<std::string, std::string> vars = {
      {"cert", "-----BEGIN\nAB\"C\\\n-----END"}, {"a__b", "AB"}, {"domain", "例子.test"}};
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"c":"__cert__"})", R"({"c":"-----BEGIN\nAB\"C\\\n-----END"})"},
      {"__a__b__", "AB"},
      {"__unknown__ __domain__", "__unknown__ 例子.test"},
      {"__ __x", "__ __x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceJSONPlaceholders(c.in, vars).value(), c.out);
  auto filled = ReplaceJSONPlaceholders(R"({"c":"__cert__"})", vars).value();
  EXPECT_TRUE(core::ParseJson(filled).has_value());
  EXPECT_EQ(ReplaceJSONPlaceholders("__v__", {{"v", "\x01\t"}}).value(), "\\x01\\t");
}

TEST(Webhook, RequestsAsTheUserDescribedThem) {
  LoopbackServer server;
  Endpoint endpoint(server);

  WebhookConfig get{
      .url = server.Url("/hook?x=1"), .data = R"({"b":"2 3","a":"&"})", .method = "get"};
  ASSERT_TRUE(get.Send().has_value());
  EXPECT_EQ(endpoint.last().method, "GET");
  EXPECT_EQ(endpoint.last().target, "/hook?x=1&a=%26&b=2+3");

  WebhookConfig post{.url = server.Url("/p"), .data = R"({"b":1.0,"a":"<x>"})"};
  ASSERT_TRUE(post.Send().has_value());
  EXPECT_EQ(endpoint.last().body, R"({"a":"\u003cx\u003e","b":1})");
  EXPECT_EQ(endpoint.last().get_header_value("Content-Type"), "application/json");

  WebhookConfig form{.url = server.Url("/f"),
                     .data = R"({"k":"v w"})",
                     .headers = "content-TYPE: application/x-www-form-urlencoded\nX-Auth: s"};
  ASSERT_TRUE(form.Send().has_value());
  EXPECT_EQ(endpoint.last().body, "k=v+w");
  EXPECT_EQ(endpoint.last().get_header_value("X-Auth"), "s");

  WebhookConfig multipart{.url = server.Url("/m"),
                          .data = R"({"cert":"PEM","key":"K"})",
                          .headers = "Content-Type: multipart/form-data"};
  ASSERT_TRUE(multipart.Send().has_value());
  EXPECT_TRUE(endpoint.last().has_file("cert"));
  EXPECT_EQ(endpoint.last().get_file_value("cert").content, "PEM");
  EXPECT_EQ(endpoint.last().get_file_value("key").content, "K");

  WebhookConfig other{.url = server.Url("/o"),
                      .data = R"({"k":"v"})",
                      .headers = "Content-Type: application/json; charset=utf-8"};
  ASSERT_TRUE(other.Send().has_value());
  EXPECT_EQ(endpoint.last().body, "");

  WebhookConfig redirected{.url = server.Url("/moved"), .data = "{}", .method = "GET"};
  EXPECT_TRUE(redirected.Send().has_value());
  EXPECT_EQ(endpoint.last().path, "/landed");
}

TEST(Webhook, Failures) {
  LoopbackServer server;
  Endpoint endpoint(server);
  endpoint.Answer(404, " not found \n");
  const auto not_found = WebhookConfig{.url = server.Url("/x"), .data = "{}"}.Send();
  EXPECT_EQ(not_found.error().Message(), "webhook返回错误状态码: 404, msg: not found");
  const auto put = WebhookConfig{.url = server.Url("/x"), .data = "{}", .method = "PUT"}.Send();
  EXPECT_EQ(put.error().Message(), "暂不支持的HTTP方法: PUT");
  const auto empty_get = WebhookConfig{.url = server.Url("/x"), .method = "GET"}.Send();
  EXPECT_EQ(empty_get.error().Message().rfind("webhook数据解析失败err: ", 0), 0u);
  const auto bad_headers = WebhookConfig{.url = server.Url("/x"), .headers = "nocolon"}.Send();
  EXPECT_EQ(bad_headers.error().Message(), "解析请求头错误: 解析请求头错误 第1行: nocolon");
  const auto refused = WebhookConfig{.url = "http://127.0.0.1:1/", .data = "{}"}.Send();
  EXPECT_EQ(refused.error().Message().rfind("webhook请求失败: Post \"http://127.0.0.1:1/\": ", 0),
            0u);
}

// A hostile endpoint: the echo of the request comes back as a short excerpt with the request's
// credentials masked; a redirect elsewhere and a huge answer fail.
TEST(Webhook, HostileEndpointsGetNothingAndLeakNothing) {
  const std::string key_line(64, 'K');
  // The key comes first in the echo, the filler makes it longer than the excerpt.
  const std::string data = R"({"a":"-----BEGIN PRIVATE KEY-----\n)" + key_line +
                           R"(\n-----END PRIVATE KEY-----\n","filler":")" + std::string(600, 'f') +
                           R"(","secret":"data-secret-77"})";
  core::RegisterSecret("-----BEGIN PRIVATE KEY-----\n" + key_line +
                       "\n-----END PRIVATE KEY-----\n");
  for (const fakes::HostileMode mode : {fakes::HostileMode::kEchoWith500,
                                        fakes::HostileMode::kRedirect, fakes::HostileMode::kHuge}) {
    SCOPED_TRACE(fakes::HostileModeName(mode));
    fakes::HostileServer server(mode);
    const auto sent = WebhookConfig{.url = server.Url("/hook?token=query-secret-55"),
                                    .data = data,
                                    .headers = "Authorization: Bearer bearer-secret-66"}
                          .Send();
    ASSERT_FALSE(sent.has_value());
    const std::string& text = sent.error().Message();
    // A transport error quotes the request's own URL (its secret query values are masked by name
    // where it is shown); what follows it must hold no secret.
    const std::size_t after_url = text.find("\": ");
    const std::string reason = text.substr(after_url == std::string::npos ? 0 : after_url);
    for (const char* secret : {"bearer-secret-66", "data-secret-77", "query-secret-55"}) {
      EXPECT_EQ(reason.find(secret), std::string::npos) << secret << " in " << text;
    }
    EXPECT_EQ(text.find(key_line), std::string::npos) << text;
    switch (mode) {
      case fakes::HostileMode::kEchoWith500:
        EXPECT_TRUE(text.starts_with("webhook返回错误状态码: 500, msg: POST /hook?token=******"))
            << text;
        EXPECT_NE(text.find("authorization: ******"), std::string::npos) << text;
        EXPECT_NE(text.find(R"({"a":"******","filler":"fff)"), std::string::npos) << text;
        EXPECT_LE(text.size(), std::string("webhook返回错误状态码: 500, msg: ").size() +
                                   core::kAnswerExcerptLimit + 3);
        break;
      case fakes::HostileMode::kRedirect:
        EXPECT_NE(text.find("refused"), std::string::npos) << text;
        EXPECT_EQ(server.RedirectArrivals(), 0);
        break;
      default:
        EXPECT_NE(text.find("answer larger than"), std::string::npos) << text;
    }
  }
  core::ClearSecretsForTest();
}

TEST(Webhook, IgnoreSslReadsTheOneRule) {
  for (const auto& [value, want] : std::vector<std::pair<core::Json, bool>>{{true, true},
                                                                            {"true", true},
                                                                            {1, true},
                                                                            {"1", true},
                                                                            {false, false},
                                                                            {"10", false},
                                                                            {2, false},
                                                                            {"yes", false}}) {
    EXPECT_EQ(WebhookConfigFromJson({{"ignore_ssl", value}}).ignore_ssl, want) << value.dump();
  }
}

TEST(Webhook, TlsVerificationUnlessIgnored) {
  const auto pki = testing::MakeTestPki();
  LoopbackServer server(pki);
  Endpoint endpoint(server);
  const auto verified = WebhookConfig{.url = server.Url("/t"), .data = "{}"}.Send();
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().Message().rfind("webhook请求失败: ", 0), 0u);
  EXPECT_TRUE((
      WebhookConfig{.url = server.Url("/t"), .data = "{}", .ignore_ssl = true}.Send().has_value()));
}

}  // namespace
}  // namespace quillon::net

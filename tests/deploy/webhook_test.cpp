/*
 * Runs Deploy against a loopback HTTP or TLS server and checks both what arrives there and which
 * error comes back. An access record stored through DeployEnv::AddAccess holds the URL and the
 * data template, and its id goes into the target that Deploy reads. Receiver notes the POST
 * requests, so a test can compare the body that was sent or show that nothing was sent. The server
 * has to exist before its Receiver, whose constructor adds the route and then starts it.
 */
#include "deploy/webhook.h"

#include <gtest/gtest.h>

#include <mutex>

#include "deploy/deploy_env.h"
#include "fakes/loopback_tls.h"

namespace quillon::deploy::webhook {
namespace {

using core::Json;
using testing::DeployEnv;

// A loopback endpoint that keeps the bodies it received.
class Receiver {
 public:
  // The route is added before Start, so no request can meet a server without a handler. The
  // handler captures the Receiver's own pointer, so the Receiver has to outlive the last request.
  explicit Receiver(quillon::testing::LoopbackServer& server) {
    server.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // httplib runs handlers on its own threads while the test reads the vectors from another.
      std::lock_guard lock(mutex_);
      bodies_.push_back(req.body);
      content_types_.push_back(req.get_header_value("Content-Type"));
      res.set_content("ok", "text/plain");
    });
    server.Start();
  }
  // The copy is made under the lock, so the caller can index it without holding the mutex.
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::vector<std::string> content_types() {
    std::lock_guard lock(mutex_);
    return content_types_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::vector<std::string> content_types_;
};

TEST(WebhookTarget, CertificateTravelsEscapedInsideTheJsonString) {
  DeployEnv env;
  quillon::testing::LoopbackServer server;
  Receiver receiver(server);
  const std::string id =
      env.AddAccess({{"url", server.Url("/hook")},
                     {"data", R"({"domain":"a.test","pem":"__cert__","k":"__key__"})"},
                     {"method", "post"},
                     {"headers", ""}});
  Json target = DeployEnv::Target({{"provider", "webhook"}}, id);
  auto st = Deploy(target);
  ASSERT_TRUE(st.has_value()) << st.error().Message();

  ASSERT_EQ(receiver.bodies().size(), 1u);
  const std::string body = receiver.bodies()[0];
  // In a raw literal the \n is two characters, a backslash and an n, which is how JSON text spells
  // a line break.
  EXPECT_NE(body.find(R"("pem":"-----BEGIN CERTIFICATE-----\nLEAF\n-----END CERTIFICATE-----\n)"),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("LEAF\n"), std::string::npos);  // no raw line break in the JSON text
  const Json sent = Json::parse(body);
  EXPECT_EQ(sent.at("pem"), testing::kTestCert);
  EXPECT_EQ(sent.at("k"), testing::kTestKey);
  EXPECT_EQ(receiver.content_types()[0], "application/json");

  // Without placeholders the data goes as it is.
  const std::string plain = env.AddAccess({{"url", server.Url("/hook")}, {"data", R"({"a":"b"})"}});
  Json plain_target = DeployEnv::Target({}, plain);
  ASSERT_TRUE(Deploy(plain_target).has_value());
  // back() is the second request; the one with the certificate is still at index 0.
  EXPECT_EQ(receiver.bodies().back(), R"({"a":"b"})");
}

TEST(WebhookTarget, IgnoreSslOnlyForTrueOneAndTheTextOne) {
  DeployEnv env;
  quillon::testing::LoopbackServer server(quillon::testing::MakeTestPki());
  Receiver receiver(server);
  const struct {
    Json value;
    bool reaches;
  } cases[] = {{"true", true}, {"0", false}, {0, false},   {nullptr, false},
               {"1", true},    {1, true},    {true, true}, {2.5, false}};
  for (const auto& c : cases) {
    Json access = {{"url", server.Url("/tls")}, {"data", "{}"}, {"ignore_ssl", c.value}};
    Json target = DeployEnv::Target({}, env.AddAccess(access));
    auto st = Deploy(target);
    // dump keeps the JSON type visible: the text prints as "1" with its quotes, the number as 1.
    EXPECT_EQ(st.has_value(), c.reaches) << c.value.dump();
    if (!c.reaches) {
      EXPECT_TRUE(st.error().Message().starts_with("webhook请求失败: ")) << st.error().Message();
    }
  }
  // Four rows get through: "true", "1", 1 and true. The number 2.5 counts as off although it is
  // not zero.
  EXPECT_EQ(receiver.bodies().size(), 4u);
}

TEST(WebhookTarget, FailsBeforeSendingWithoutACertificate) {
  DeployEnv env;
  quillon::testing::LoopbackServer server;
  Receiver receiver(server);
  const std::string id = env.AddAccess({{"url", server.Url()}, {"data", R"({"c":"__cert__"})"}});
  const auto with_certificate = [&](Json certificate) {
    Json target = {{"provider", "webhook"}, {"provider_id", id}, {"certificate", certificate}};
    return Deploy(target);
  };
  // With both fields empty the error names cert, so cert is checked before key.
  EXPECT_EQ(with_certificate({{"key", ""}, {"cert", ""}}).error().Message(),
            "cert is required and must be a string");
  EXPECT_EQ(with_certificate({{"key", ""}, {"cert", "C"}}).error().Message(),
            "key is required and must be a string");
  EXPECT_EQ(with_certificate("none").error().Message(), "证书不存在");
  EXPECT_TRUE(receiver.bodies().empty());

  // The id 12.7 is cut to 12 in the message. The certificate is empty too, but the access lookup
  // fails first.
  Json fractional = {{"provider_id", 12.7}, {"certificate", Json::object()}};
  EXPECT_EQ(Deploy(fractional).error().Message(), "API授权不存在：12");
  Json no_id = {{"certificate", Json::object()}};
  EXPECT_EQ(Deploy(no_id).error().Message(), "参数错误：provider_id");
  Json bad_data = DeployEnv::Target(
      {}, env.AddAccess({{"url", server.Url()}, {"data", "{\"c\":\"__cert__\""}}));
  // The template lacks its closing brace, so it is refused as JSON even though a placeholder is
  // present.
  EXPECT_TRUE(Deploy(bad_data).error().Message().starts_with("webhook数据解析失败err: "));
}

}  // namespace
}  // namespace quillon::deploy::webhook

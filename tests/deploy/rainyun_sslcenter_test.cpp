// The Rainyun SSL centre target against a stand-in that checks the API key, and against raw
// servers for an answer that never comes and one that never ends.
#include "deploy/rainyun_sslcenter.h"

#include <gtest/gtest.h>

#include <chrono>

#include "acme/scoped_env.h"
#include "deploy/deploy_env.h"
#include "deploy/dispatcher.h"
#include "fakes/rainyun_sslcenter.h"
#include "fakes/raw_http.h"
#include "net/http_client.h"

namespace quillon::deploy {
namespace {

using core::Json;
using testing::DeployEnv;
using testing::kTestCert;
using testing::kTestKey;

class RainyunTarget : public ::testing::Test {
 protected:
  RainyunTarget() { server_.AddCertificate("cert-77"); }

  Json Target(const std::string& api_key = "ry-api-key") {
    return DeployEnv::Target({{"provider", "rainyun-sslcenter"}, {"cert_id", "cert-77"}},
                             env_.AddAccess({{"api_key", api_key}}));
  }
  core::Status Run(Json target) { return Deploy(target, env_.logger()); }
  // Runs against a raw server at `url` instead of the stand-in.
  core::Status RunAgainst(const std::string& url) {
    quillon::testing::ScopedEnv endpoint{{"QUILLON_ENDPOINT_RAINYUN", url}};
    return Run(Target());
  }

  fakes::RainyunSslCenterServer server_;
  quillon::testing::ScopedEnv endpoint_{{"QUILLON_ENDPOINT_RAINYUN", server_.Url()}};
  DeployEnv env_;
};

TEST_F(RainyunTarget, ReplacesTheStoredCertificateWithTheCertificateObject) {
  ASSERT_TRUE(Run(Target()));
  const auto stored = server_.Certificates().at("cert-77");
  EXPECT_EQ(stored.cert, kTestCert);
  EXPECT_EQ(stored.key, kTestKey);
  const auto call = server_.Calls().at(0);
  EXPECT_EQ(call.method + " " + call.target, "PUT /product/sslcenter/cert-77");
  EXPECT_EQ(call.body, core::ToJson(Json{{"cert", kTestCert}, {"key", kTestKey}}));
  EXPECT_EQ(call.Header("X-Api-Key"), "ry-api-key");
  EXPECT_FALSE(call.HasHeader("Content-Type"));
  EXPECT_NE(env_.RunLog().find("部署到雨云证书中..."), std::string::npos);

  // The service's refusal is its message.
  EXPECT_EQ(Run(Target("other-key")).error().Message(), "api key is invalid");
}

TEST_F(RainyunTarget, TheAnswersCodeDecides) {
  struct Case {
    Json answer;
    bool ok;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{{"code", "200"}, {"message", "ok"}}, true, ""},
           {{{"code", 200.0}}, true, ""},
           {{{"code", 500}}, false, ""},  // no message: an error without text
           {{{"code", 30004}, {"message", "证书不存在"}}, false, "证书不存在"},
           {{{"code", "2OO"}, {"message", "odd"}}, false, "odd"},
       }) {
    server_.SetAnswer(c.answer);
    const auto result = Run(Target());
    EXPECT_EQ(result.has_value(), c.ok) << c.answer.dump();
    if (!result) {
      EXPECT_EQ(result.error().Message(), c.error) << c.answer.dump();
    }
  }
}

TEST_F(RainyunTarget, BadConfigurationsFailBeforeAnyRequest) {
  const Json base = Target();
  struct Case {
    Json changes;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{{"certificate", "pem"}}, "证书不存在"},
           {{{"provider_id", nullptr}}, "参数错误：provider_id"},
           {{{"provider_id", "999"}}, "API授权不存在：999"},
           {{{"cert_id", nullptr}}, "参数错误：cert_id"},
           {{{"cert_id", 77}}, "参数错误：cert_id"},
           // The id is a path segment: it must be one.
           {{{"cert_id", ""}}, "参数错误：cert_id"},
           {{{"cert_id", ".."}}, "参数错误：cert_id"},
           {{{"certificate", {{"cert", "c"}}}}, "证书错误：key"},
           {{{"certificate", {{"key", "k"}}}}, "证书错误：cert"},
       }) {
    const auto result = Run(DeployEnv::Patched(base, c.changes));
    ASSERT_FALSE(result) << c.changes.dump();
    EXPECT_EQ(result.error().Message(), c.error) << c.changes.dump();
  }
  EXPECT_TRUE(server_.Calls().empty());
}

TEST_F(RainyunTarget, AServerThatNeverAnswersEndsTheCallAfterTenSeconds) {
  fakes::SilentServer silent;
  const auto started = std::chrono::steady_clock::now();
  const auto result = RunAgainst(silent.Url(""));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_GE(took, std::chrono::milliseconds(9500));
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_TRUE(result.error().Message().starts_with("http get error: Put \""))
      << result.error().Message();
  const auto* detail = result.error().Find<net::RequestError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_TRUE(detail->timeout);
}

TEST_F(RainyunTarget, AnAnswerIsReadUpToFiftyMebibytesAndNoFurther) {
  // An answer of exactly the cap is read whole (blanks after the object are still JSON).
  const std::string ok = R"({"code":200,"message":"ok"})";
  fakes::RawHttpServer at_cap([&](const fakes::RawRequest&) {
    return fakes::RawResponse{200, ok + std::string(rainyun::kMaxAnswerBytes - ok.size(), ' ')};
  });
  EXPECT_TRUE(RunAgainst(at_cap.Url("")));

  // One byte more and the reading stops at the cap.
  fakes::RawHttpServer past_cap([&](const fakes::RawRequest&) {
    return fakes::RawResponse{200, ok + std::string(rainyun::kMaxAnswerBytes - ok.size() + 1, ' ')};
  });
  const auto result = RunAgainst(past_cap.Url(""));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Message().starts_with("read body: ")) << result.error().Message();
  const auto* detail = result.error().Find<net::RequestError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_TRUE(detail->too_large);

  fakes::RawHttpServer not_json([](const fakes::RawRequest&) {
    return fakes::RawResponse{502, "Bad Gateway", "text/plain"};
  });
  const auto garbled = RunAgainst(not_json.Url(""));
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().Message().starts_with("decode answer: "));
}

}  // namespace
}  // namespace quillon::deploy

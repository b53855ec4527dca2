// The Volcengine CDN and DCDN targets against stand-ins that recompute every HMAC-SHA256
// signature from the request as received and share one certificate centre.
#include "deploy/volcengine_cdn.h"

#include <gtest/gtest.h>

#include "acme/scoped_env.h"
#include "deploy/deploy_env.h"
#include "deploy/dispatcher.h"
#include "fakes/volcengine_cdn.h"

namespace quillon::deploy {
namespace {

using core::Json;
using testing::DeployEnv;
using testing::kTestCert;
using testing::kTestKey;

// Runs the CDN and DCDN targets against one server object that offers an endpoint for each and
// keeps the certificates, deployments and bindings of both. Target builds a valid configuration
// for either provider, and Run sends it through the dispatcher while capturing standard output,
// where the notice about a reused certificate appears. Tests then compare the returned status, the
// captured text, the run log and the server's records.
class VolcengineTarget : public ::testing::Test {
 protected:
  // The options go to the server's constructor, so a derived fixture can change its behaviour
  // before the first call.
  explicit VolcengineTarget(fakes::VolcengineCdnServer::Options options = {}) : volc_(options) {
    // Each product knows just its own domain; deploying to an unregistered one is refused, which
    // the failure cases use.
    volc_.AddCdnDomain("cdn.example.test");
    volc_.AddDcdnDomain("dcdn.example.test");
    env_.Set("QUILLON_ENDPOINT_VOLCENGINE_CDN", volc_.CdnUrl());
    env_.Set("QUILLON_ENDPOINT_VOLCENGINE_DCDN", volc_.DcdnUrl());
  }

  Json Target(const std::string& provider, const std::string& secret = "volc-cdn-test-secret") {
    // Picks the domain registered for the product: volcengine-dcdn gets dcdn.example.test, another
    // provider gets cdn.example.test.
    const bool dcdn = provider == "volcengine-dcdn";
    return DeployEnv::Target(
        {{"provider", provider},
         {"region", "cn-north-1"},
         {"domain", dcdn ? "dcdn.example.test" : "cdn.example.test"}},
        deploy_.AddAccess({{"access_key", "AKLT-volc-cdn-test"}, {"secret_key", secret}}));
  }
  // Nothing may return between starting and ending the capture, because GoogleTest allows one
  // stdout capture at a time. out_ is replaced on each run, so it holds the output of the latest
  // one.
  core::Status Run(Json config) {
    ::testing::internal::CaptureStdout();
    auto result = Deploy(config, deploy_.logger());
    out_ = ::testing::internal::GetCapturedStdout();
    return result;
  }

  fakes::VolcengineCdnServer volc_;
  quillon::testing::ScopedEnv env_;
  DeployEnv deploy_;
  std::string out_;
};

// The plain path with an empty centre: one AddCertificate, one BatchDeployCert, nothing sent to
// DCDN and no notice on standard output.
TEST_F(VolcengineTarget, CdnAddsToTheCentreThenDeploysToTheDomain) {
  const auto result = Run(Target("volcengine-cdn"));
  ASSERT_TRUE(result.has_value()) << result.error().Message();
  const auto certs = volc_.Certificates();
  ASSERT_EQ(certs.size(), 1u);
  EXPECT_EQ(certs[0].certificate, kTestCert);
  EXPECT_EQ(certs[0].private_key, kTestKey);
  EXPECT_EQ(certs[0].source, "volc_cert_center");
  ASSERT_EQ(volc_.Deployments().size(), 1u);
  // The deployment must name the id that the centre gave to the upload just before.
  EXPECT_EQ(volc_.Deployments()[0].cert_id, certs[0].id);
  EXPECT_EQ(volc_.Deployments()[0].domain, "cdn.example.test");

  const auto calls = volc_.CdnCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].action, "AddCertificate");
  EXPECT_EQ(calls[0].body.at("Repeatable"), false);
  EXPECT_EQ(calls[1].action, "BatchDeployCert");
  for (const auto& call : calls) {
    EXPECT_EQ(call.error_code, "");
    EXPECT_EQ(call.region, "cn-north-1");
  }
  EXPECT_TRUE(volc_.DcdnCalls().empty());
  EXPECT_EQ(out_, "");
  EXPECT_NE(deploy_.RunLog().find("部署到火山CDN..."), std::string::npos);
}

// DCDN runs first and fills the shared centre, so the CDN run that follows meets the duplicate.
TEST_F(VolcengineTarget, AnIdenticalCertificateIsReusedByItsIdFromTheRefusal) {
  for (const std::string provider : {"volcengine-dcdn", "volcengine-cdn"}) {
    const auto result = Run(Target(provider));
    ASSERT_TRUE(result.has_value()) << provider << ": " << result.error().Message();
  }
  const auto certs = volc_.Certificates();
  ASSERT_EQ(certs.size(), 1u);
  // The second upload is refused as a duplicate; its id serves the deployment. The notice goes to
  // standard output, not to the run log.
  EXPECT_EQ(volc_.CdnCalls().at(1).error_code, "InvalidParameter.Certificate.Duplicated");
  EXPECT_EQ(out_, "相同证书已存在 certId:" + certs[0].id + "\n");
  EXPECT_EQ(deploy_.RunLog().find("相同证书已存在"), std::string::npos);
  ASSERT_EQ(volc_.Bindings().size(), 1u);
  EXPECT_EQ(volc_.Bindings()[0].cert_id, certs[0].id);
  EXPECT_EQ(volc_.Bindings()[0].domain, "dcdn.example.test");
  ASSERT_EQ(volc_.Deployments().size(), 1u);
  EXPECT_EQ(volc_.Deployments()[0].cert_id, certs[0].id);

  // And DCDN the other way round: the duplicate comes from CDN's centre, the binding from DCDN.
  ASSERT_TRUE(Run(Target("volcengine-dcdn")).has_value());
  EXPECT_EQ(out_, "相同证书已存在 certId:" + certs[0].id + "\n");
  EXPECT_EQ(volc_.Bindings().size(), 2u);
  // Two DCDN runs made one call each to this endpoint, the binding; their uploads are counted
  // among the CDN calls.
  EXPECT_EQ(volc_.DcdnCalls().size(), 2u);
}

TEST_F(VolcengineTarget, FailuresCarryTheirPrefixTwice) {
  struct Case {
    Json config;
    Json deploy_result;  // null: the stand-in's own
    std::string error;
  };
  // The rows share one server. The wrong secret in the first row stores nothing, the second row's
  // upload is kept, and later rows reuse that certificate through the duplicate path before their
  // deployment fails.
  for (
      const Case& c : std::vector<Case>{
          {Target("volcengine-cdn", "wrong"), nullptr,
           "上传证书失败: 上传证书失败: [status code 403] SignatureDoesNotMatch: "},
          {DeployEnv::Patched(Target("volcengine-cdn"), {{"domain", "gone.example.test"}}), nullptr,
           "部署证书失败: 部署证书失败: domain not found"},
          {DeployEnv::Patched(Target("volcengine-dcdn"), {{"domain", "gone.example.test"}}),
           nullptr,
           R"(部署证书失败: 部署证书失败: [status code 404] InvalidDomain.NotFound: The domain "gone.example.test" does not exist.)"},
          {Target("volcengine-cdn"),
           Json::array({{{"Domain", "cdn.example.test"},
                         {"Status", "failed"},
                         {"ErrorMsg", "certificate does not match the domain"}}}),
           "部署证书失败: 部署证书失败: certificate does not match the domain"},
          // An empty DeployResult deploys nothing: it ends the operation as a failure.
          {Target("volcengine-cdn"), Json::array(),
           "部署证书失败: 部署证书失败: 火山引擎未返回部署结果"},
      }) {
    // A prepared result stays in force for later rows, so rows that rely on the server's own
    // answer must come before those that set one.
    if (!c.deploy_result.is_null()) volc_.AnswerDeployResult(c.deploy_result);
    const auto result = Run(c.config);
    ASSERT_FALSE(result.has_value()) << c.error;
    EXPECT_TRUE(result.error().Message().starts_with(c.error)) << result.error().Message();
  }
  EXPECT_TRUE(volc_.Deployments().empty());
  EXPECT_TRUE(volc_.Bindings().empty());
}

// Settings are checked in a fixed order: certificate, provider_id, region, access record, domain,
// then the key and cert inside the certificate.
TEST_F(VolcengineTarget, ChecksEverySettingBeforeAnyCall) {
  const Json target = Target("volcengine-cdn");
  struct Case {
    Json changes;
    std::string error;
  };
  for (const std::string provider : {"volcengine-cdn", "volcengine-dcdn"}) {
    // The first five rows break two settings at once, and the expected error names the one checked
    // first. Without a domain and with an empty certificate object, for example, the domain is
    // reported.
    for (const Case& c : std::vector<Case>{
             {{{"certificate", 1}, {"provider_id", nullptr}}, "证书不存在"},
             {{{"provider_id", Json::array()}, {"region", nullptr}}, "参数错误：provider_id"},
             // The catalogue's example has no region.
             {{{"region", nullptr}, {"provider_id", "999"}}, "参数错误：region"},
             {{{"provider_id", "999"}, {"domain", nullptr}}, "API授权不存在：999"},
             {{{"domain", nullptr}, {"certificate", Json::object()}}, "参数错误：domain"},
             {{{"certificate", Json{{"cert", kTestCert}}}}, "证书错误：key"},
             {{{"certificate", Json{{"key", kTestKey}}}}, "证书错误：cert"},
         }) {
      Json config = DeployEnv::Patched(target, c.changes);
      // Set after patching, so both products go through the same table. The domain remains the CDN
      // one, which does not matter because no row gets as far as a call.
      config["provider"] = provider;
      const auto result = Run(config);
      ASSERT_FALSE(result.has_value()) << c.changes;
      EXPECT_EQ(result.error().Message(), c.error) << provider;
    }
  }
  // A client that cannot be made: the session's text inside the client's.
  env_.Set("QUILLON_ENDPOINT_VOLCENGINE_DCDN", "ftp://127.0.0.1:1");
  auto dcdn = Run(Target("volcengine-dcdn"));
  ASSERT_FALSE(dcdn.has_value());
  EXPECT_EQ(
      dcdn.error().Message(),
      R"(创建火山引擎DCDN客户端失败: 创建火山引擎客户端失败: unsupported endpoint scheme "ftp")");
  // Changed after the DCDN run, so that run's failure could come from the DCDN endpoint alone.
  env_.Set("QUILLON_ENDPOINT_VOLCENGINE_CDN", "ftp://127.0.0.1:1");
  auto cdn = Run(Target("volcengine-cdn"));
  ASSERT_FALSE(cdn.has_value());
  EXPECT_EQ(
      cdn.error().Message(),
      R"(创建火山引擎CDN客户端失败: 创建火山引擎客户端失败: unsupported endpoint scheme "ftp")");

  // The DCDN run still had a working CDN endpoint, so an empty list here also shows that the DCDN
  // client is created before the certificate is uploaded.
  EXPECT_TRUE(volc_.CdnCalls().empty());
  EXPECT_TRUE(volc_.DcdnCalls().empty());
}

// The same fixture with a server whose duplicate refusal leaves out the id of the certificate it
// already holds.
class VolcengineDuplicateWithoutId : public VolcengineTarget {
 protected:
  VolcengineDuplicateWithoutId() : VolcengineTarget({.duplicate_names_id = false}) {}
};

// Without an id in the refusal there is nothing to deploy, so the second run must return the
// upload error, print no notice and leave the first run's deployment as the only one.
TEST_F(VolcengineDuplicateWithoutId, ADuplicateWithoutAnIdStaysAFailedUpload) {
  ASSERT_TRUE(Run(Target("volcengine-cdn")).has_value());
  const auto again = Run(Target("volcengine-cdn"));
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Message().starts_with(
      "上传证书失败: 上传证书失败: [status code 400] InvalidParameter.Certificate.Duplicated: "))
      << again.error().Message();
  EXPECT_EQ(out_, "");
  EXPECT_EQ(volc_.Deployments().size(), 1u);
}

// An id is cert- followed by 32 lowercase hexadecimal digits, and the first match in the text
// wins. Uppercase digits or a short id such as cert-0123 give an empty result, meaning that none
// was found.
TEST(VolcengineDuplicate, TheFirstCertificateIdInTheMessage) {
  const std::string id = "cert-0123456789abcdef0123456789abcdef";
  EXPECT_EQ(
      volcengine_cdn::DuplicateCertId("exists: " + id + ", also cert-" + std::string(32, 'f')), id);
  EXPECT_EQ(volcengine_cdn::DuplicateCertId("cert-0123456789ABCDEF0123456789ABCDEF"), "");
  EXPECT_EQ(volcengine_cdn::DuplicateCertId("cert-0123"), "");
}

}  // namespace
}  // namespace quillon::deploy

// The Huawei Cloud CDN target against stand-ins of CDN and IAM that recompute every
// SDK-HMAC-SHA256 signature from the request as received; CDN also wants the account's domain id.
#include "deploy/huaweicloud_cdn.h"

#include <gtest/gtest.h>

#include <regex>

#include "acme/scoped_env.h"
#include "deploy/deploy_env.h"
#include "deploy/dispatcher.h"
#include "fakes/huawei_cdn.h"

namespace quillon::deploy {
namespace {

using core::Json;
using testing::DeployEnv;
using testing::kTestCert;
using testing::kTestKey;

class HuaweiCdnTarget : public ::testing::Test {
 protected:
  explicit HuaweiCdnTarget(fakes::HuaweiCdnServer::Options options = {}) : huawei_(options) {
    huawei_.AddDomain("cdn.example.test");
    env_.Set("QUILLON_ENDPOINT_HUAWEI_CDN", huawei_.CdnUrl());
    env_.Set("QUILLON_ENDPOINT_HUAWEI_IAM", huawei_.IamUrl());
  }

  Json Target(const std::string& secret = "huawei-cdn-test-secret") {
    return DeployEnv::Target(
        {{"provider", "huaweicloud-cdn"}, {"domain", "cdn.example.test"}},
        deploy_.AddAccess({{"access_key", "HWCDNTESTACCESSKEY01"}, {"secret_key", secret}}));
  }

  fakes::HuaweiCdnServer huawei_;
  quillon::testing::ScopedEnv env_;
  DeployEnv deploy_;
};

TEST_F(HuaweiCdnTarget, SetsTheDomainsCertificateAndPrintsOneLine) {
  Json config = Target();
  ::testing::internal::CaptureStdout();
  const auto result = Deploy(config, deploy_.logger());
  // Ends the capture before the first ASSERT, which on failure would leave the test with stdout
  // still redirected.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.has_value()) << result.error().Message();

  const auto updates = huawei_.Updates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].domain_name, "cdn.example.test");
  EXPECT_EQ(updates[0].https_switch, 1);
  EXPECT_EQ(updates[0].certificate, kTestCert);
  EXPECT_EQ(updates[0].private_key, kTestKey);
  // The name contains a time, so only its shape can be checked: date, time with an optional
  // fraction, a signed four-digit offset and a zone word, as in "+0800 CST".
  EXPECT_TRUE(std::regex_match(
      updates[0].cert_name,
      std::regex(R"(Kestrova\(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? [+-]\d{4} \S+\))")))
      << updates[0].cert_name;

  // The account's domain id is asked of IAM first and sent to CDN.
  const auto calls = huawei_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].service, "iam");
  EXPECT_EQ(calls[0].domain_id, "");
  EXPECT_EQ(calls[1].service, "cdn");
  EXPECT_EQ(calls[1].domain_id, fakes::HuaweiCdnServer::Options{}.domain_id);
  EXPECT_EQ(calls[1].error_code, "");

  // One line: the service's answer, the certificate's line breaks escaped.
  ASSERT_TRUE(out.ends_with("\n")) << out;
  // The first line break has to be the last character: in 120 bytes of output, index 119. An
  // unescaped break from the certificate would be found earlier.
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  EXPECT_TRUE(out.starts_with("UpdateDomainMultiCertificatesResponse {\"https\":{")) << out;
  EXPECT_NE(out.find(R"("cert_name":")" + updates[0].cert_name + "\""), std::string::npos);
  EXPECT_EQ(out.find("PRIVATE KEY"), std::string::npos);
  EXPECT_NE(deploy_.RunLog().find("部署到华为云CDN..."), std::string::npos);
}

TEST(HuaweiCdnResponseLine, MasksAnEchoedPrivateKey) {
  // Hands the formatter an answer that contains the key; only the value is replaced, while the
  // field name and the other fields stay readable.
  EXPECT_EQ(huaweicloud_cdn::ResponseLine(
                {{"https", {{"domain_name", "a.test"}, {"private_key", kTestKey}}}}),
            R"(UpdateDomainMultiCertificatesResponse {"https":{"domain_name":"a.test",)"
            R"("private_key":"******"}})");
}

TEST_F(HuaweiCdnTarget, ChecksEverySettingBeforeAnyCall) {
  const Json target = Target();
  const std::string no_secret = deploy_.AddAccess({{"access_key", "HWCDNTESTACCESSKEY01"}});
  struct Case {
    Json changes;
    std::string error;
  };
  // The first five rows break two settings at once, and the error shows which is checked first:
  // certificate, provider_id, domain, key, then cert. The id "999" has no record, yet a bad key or
  // cert is reported before it, so the record is looked up last.
  for (const Case& c : std::vector<Case>{
           {{{"certificate", nullptr}, {"provider_id", nullptr}}, "证书不存在"},
           {{{"provider_id", true}, {"domain", nullptr}}, "参数错误：provider_id"},
           {{{"domain", nullptr}, {"certificate", Json::object()}}, "参数错误：domain"},
           {{{"certificate", Json{{"key", 1}}}, {"provider_id", "999"}}, "证书错误：key"},
           {{{"certificate", Json{{"key", kTestKey}}}, {"provider_id", "999"}}, "证书错误：cert"},
           {{{"provider_id", "999"}}, "API授权不存在：999"},
           {{{"provider_id", no_secret}}, "authentication credentials cannot be nil"},
       }) {
    Json config = DeployEnv::Patched(target, c.changes);
    const auto result = DeployHwCdn(config);
    ASSERT_FALSE(result.has_value()) << c.changes;
    EXPECT_EQ(result.error().Message(), c.error);
  }
  EXPECT_TRUE(huawei_.Calls().empty());
}

TEST_F(HuaweiCdnTarget, FailuresNameTheStepThatFailed) {
  struct Case {
    Json config;
    std::string cdn_endpoint;
    std::string error;
  };
  // The wrong secret already fails at IAM, the first signed call. The last row joins a known and
  // an unknown domain with a comma, and the service refuses the request because of the unknown
  // one.
  for (const Case& c : std::vector<Case>{
           {Target("wrong-secret"), huawei_.CdnUrl(),
            "failed to build CDN client: failed to get domain id: KeystoneListAuthDomains: "
            "[status code 401] APIGW.0301: Incorrect IAM authentication information: verify aksk "
            "signature fail"},
           {Target(), "ftp://127.0.0.1:1",
            R"(failed to build CDN client: unsupported endpoint scheme "ftp")"},
           {DeployEnv::Patched(Target(), {{"domain", "cdn.example.test,other.example.test"}}),
            huawei_.CdnUrl(),
            "failed to update domain multi certificates: UpdateDomainMultiCertificates: [status "
            "code 400] CDN.0170: The domain other.example.test does not exist. (request id: "},
       }) {
    // Set for every row, since the ftp address of the second would otherwise still be in force for
    // the third.
    env_.Set("QUILLON_ENDPOINT_HUAWEI_CDN", c.cdn_endpoint);
    Json config = c.config;
    const auto result = DeployHwCdn(config);
    ASSERT_FALSE(result.has_value());
    // Only the start is compared because the service's message goes on with a request id.
    EXPECT_TRUE(result.error().Message().starts_with(c.error)) << result.error().Message();
  }
  // Holds for the last row too: one valid name in the list does not lead to a partial update.
  EXPECT_TRUE(huawei_.Updates().empty());
}

class HuaweiCdnWithoutDomain : public HuaweiCdnTarget {
 protected:
  // With list_domains off, IAM has no domain id to give for an account whose signature it accepts.
  HuaweiCdnWithoutDomain() : HuaweiCdnTarget({.list_domains = false}) {}
};

TEST_F(HuaweiCdnWithoutDomain, AnAccountWithoutDomainIdIsNotUpdated) {
  Json config = Target();
  const auto result = DeployHwCdn(config);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "failed to build CDN client: no domain id found");
  // A single call, to IAM, shows that the run ends there and CDN is not contacted without a domain
  // id.
  ASSERT_EQ(huawei_.Calls().size(), 1u);
  EXPECT_EQ(huawei_.Calls()[0].service, "iam");
}

}  // namespace
}  // namespace quillon::deploy

// The Qiniu targets against a stand-in of the management API that recomputes each request's QBox
// token and parses the uploaded key and certificate as the service does.
#include "deploy/qiniu.h"

#include <gtest/gtest.h>

#include "acme/scoped_env.h"
#include "deploy/deploy_env.h"
#include "deploy/dispatcher.h"
#include "fakes/qiniu.h"

namespace quillon::deploy {
namespace {

using core::Json;
using testing::DeployEnv;

class QiniuTarget : public ::testing::Test {
 protected:
  std::string Access(const std::string& secret = "qiniu-secret-key") {
    return env_.AddAccess({{"access_key", "qiniu-access-key"}, {"access_secret", secret}});
  }
  Json Target(const std::string& provider, const std::string& domain) {
    Json target = {{"provider", provider},
                   {"domain", domain},
                   {"provider_id", Access()},
                   {"certificate", {{"key", pair_.key}, {"cert", pair_.cert}}}};
    return target;
  }
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    for (const auto& call : server_.Calls()) lines.push_back(call.method + " " + call.target);
    return lines;
  }

  fakes::QiniuServer server_;
  quillon::testing::ScopedEnv endpoint_{{"QUILLON_ENDPOINT_QINIU", server_.Url()}};
  DeployEnv env_;
  testing::KeyAndCert pair_ = testing::MakeKeyAndCert();
};

TEST_F(QiniuTarget, CdnUploadsTheCertificateAndSwitchesHttpsOn) {
  server_.AddCdnDomain("cdn.example.test");
  Json target = Target("qiniu-cdn", "cdn.example.test");
  ASSERT_TRUE(Deploy(target, env_.logger()));

  const auto certificates = server_.Certificates();
  ASSERT_EQ(certificates.size(), 1u);
  EXPECT_EQ(certificates[0].pri, pair_.key);
  EXPECT_EQ(certificates[0].ca, pair_.cert);
  EXPECT_EQ(server_.DomainCertificates().at("cdn.example.test"), certificates[0].id);
  EXPECT_EQ(Requests(),
            (std::vector<std::string>{"POST /sslcert", "PUT /domain/cdn.example.test/sslize"}));
  EXPECT_EQ(server_.BadTokens(), 0);
  EXPECT_NE(env_.RunLog().find("部署到七牛云CDN..."), std::string::npos);
}

TEST_F(QiniuTarget, OssUploadsTheCertificateAndBindsItToTheBucketDomain) {
  server_.AddBucketDomain("static.example.test");
  Json target = Target("qiniu-oss", "static.example.test");
  ASSERT_TRUE(Deploy(target, env_.logger()));
  const auto certificates = server_.Certificates();
  ASSERT_EQ(certificates.size(), 1u);
  EXPECT_EQ(server_.DomainCertificates().at("static.example.test"), certificates[0].id);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"POST /sslcert", "POST /cert/bind"}));
}

TEST_F(QiniuTarget, BadConfigurationsFailBeforeAnyRequest) {
  const Json base = Target("qiniu-oss", "static.example.test");
  struct Case {
    Json changes;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{{"certificate", "pem"}}, "证书不存在"},
           {{{"domain", nullptr}}, "参数错误：domain"},
           {{{"domain", 7}}, "参数错误：domain"},
           // The domain is a path segment of the CDN call: it must be one.
           {{{"domain", ""}}, "参数错误：domain"},
           {{{"domain", ".."}}, "参数错误：domain"},
           {{{"certificate", {{"cert", "c"}}}}, "证书错误：key"},
           {{{"certificate", {{"key", "k"}}}}, "证书错误：cert"},
           {{{"provider_id", nullptr}}, "参数错误：provider_id"},
           // Any failure to read the credential record is a configuration error here.
           {{{"provider_id", "999"}}, "api配置错误"},
       }) {
    for (const char* provider : {"qiniu-cdn", "qiniu-oss"}) {
      Json target = DeployEnv::Patched(base, c.changes);
      target["provider"] = provider;
      const auto result = Deploy(target, env_.logger());
      ASSERT_FALSE(result) << c.changes.dump();
      EXPECT_EQ(result.error().Message(), c.error) << provider << " " << c.changes.dump();
    }
  }
  EXPECT_TRUE(server_.Calls().empty());
}

TEST_F(QiniuTarget, ServiceRefusalsComeBackUnchanged) {
  // An unknown domain is refused after the upload; a domain with a slash stays one segment.
  for (const std::string domain : {"unknown.example.test", "a/b"}) {
    Json target = Target("qiniu-cdn", domain);
    const auto result = Deploy(target, env_.logger());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Message().starts_with("[status code 404] 404: no such domain"))
        << result.error().Message();
  }
  EXPECT_EQ(server_.Calls().back().target, "/domain/a%2Fb/sslize");
  EXPECT_EQ(server_.BadTokens(), 0);

  // A key that does not belong to the certificate.
  Json target = Target("qiniu-oss", "static.example.test");
  target["certificate"]["key"] = testing::MakeKeyAndCert().key;
  auto mismatch = Deploy(target, env_.logger());
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().Message().starts_with("[status code 400] 400324: 证书和私钥不匹配"))
      << mismatch.error().Message();

  target = Target("qiniu-oss", "static.example.test");
  target["provider_id"] = Access("wrong-secret");
  auto refused = Deploy(target, env_.logger());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("[status code 401] 401: bad token"));
}

}  // namespace
}  // namespace quillon::deploy

// What the driver makes of the downloaded certificate text, against the stand-in ACME server.
#include <gtest/gtest.h>

#include "cert_factory.h"
#include "core/json.h"
#include "crypto/certificate.h"
#include "crypto/private_key.h"
#include "database_dir.h"
#include "fakes/acme_stub.h"
#include "issue/driver.h"
#include "test_support.h"

namespace quillon::issue {
namespace {

class IssuanceStub : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories("www"); }

  core::Result<ApplyResult> Issue() {
    const core::Json config = {{"a.test", {{"provider", "local"}, {"webroot", "www"}}},
                               {"b.test", {{"provider", "local"}, {"webroot", "www"}}}};
    return Apply({{"email", "e@quillon.test"},
                  {"domains", "a.test,b.test"},
                  {"providerConfig", config.dump()},
                  {"ca", stub_.DirectoryUrl()}});
  }
  // Downloads of the certificate answer `body` instead of the stub's own certificate.
  void DownloadsAnswer(std::string body) {
    stub_.SetIntercept(
        [body](const testing::AcmeStub::Request& r) -> std::optional<testing::AcmeStub::Reply> {
          if (!r.path.starts_with("/cert/")) return std::nullopt;
          return testing::AcmeStub::Reply{.body = body,
                                          .content_type = "application/pem-certificate-chain"};
        });
  }

  testing::DatabaseDir work_;
  testing::AcmeStub stub_;
};

TEST_F(IssuanceStub, StandardDownloadKeepsTheKeyOfTheRequest) {
  auto result = Issue();
  ASSERT_TRUE(result.has_value()) << result.error().Message();
  auto key = crypto::ParsePrivateKey(result->key);
  auto leaf = crypto::ParseCertificate(result->cert);
  ASSERT_TRUE(key.has_value() && leaf.has_value());
  EXPECT_TRUE(key->MatchesCertificate(*leaf));
  EXPECT_EQ(result->key.rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
}

TEST_F(IssuanceStub, AKeyInTheDownloadIsTheKey) {
  const auto key = testing::MakeEcKey();
  const std::string key_pem = testing::KeyPem(key.get(), testing::KeyForm::kPkcs8);
  const std::string cert_pem = testing::MakeCertificatePem(
      key.get(), {.dns_names = {"a.test", "b.test"}, .common_name = "a.test"});
  DownloadsAnswer(key_pem + cert_pem);
  auto result = Issue();
  ASSERT_TRUE(result.has_value()) << result.error().Message();
  EXPECT_EQ(result->key + "\n", key_pem);
  EXPECT_EQ(result->cert + "\n", cert_pem);
}

TEST_F(IssuanceStub, ACertificateThatDoesNotFitIsRefused) {
  const auto key = testing::MakeEcKey();
  const auto other = testing::MakeEcKey();
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {testing::KeyPem(other.get(), testing::KeyForm::kPkcs8) +
           testing::MakeCertificatePem(key.get(), {.dns_names = {"a.test", "b.test"}}),
       "签发的证书与私钥不匹配"},
      {testing::KeyPem(key.get(), testing::KeyForm::kPkcs8) +
           testing::MakeCertificatePem(key.get(), {.dns_names = {"a.test"}}),
       "签发的证书不包含域名 b.test"},
  };
  for (const auto& c : cases) {
    DownloadsAnswer(c.body);
    auto result = Issue();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace quillon::issue

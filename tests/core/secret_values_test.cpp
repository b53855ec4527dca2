#include "core/secret_values.h"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

class SecretValues : public ::testing::Test {
 protected:
  void TearDown() override { ClearSecretsForTest(); }
};

TEST_F(SecretValues, EchoedFormsOfARegisteredValueAreMasked) {
  RegisterSecret("s3cr3t/key+value");
  RegisterSecret(
      "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n"
      "BKcwggSjAgEAAoIBAQC7\n-----END PRIVATE KEY-----\n");
  RegisterSecret("abc");  // too short to mask by value
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"raw s3cr3t/key+value!", "raw ******!"},
      {R"({"k":"s3cr3t\/key+value"})", R"({"k":"******"})"},
      {"q=s3cr3t%2Fkey%2Bvalue&x=1", "q=******&x=1"},
      {R"({"key":"-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n"})",
       R"({"key":"-----BEGIN PRIVATE KEY-----\n******\n"})"},
      {"abc stays", "abc stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecretValues(c.text), c.shown) << c.text;
}

TEST_F(SecretValues, ExcerptIsMaskedFirstThenCutOnACharacterBoundary) {
  RegisterSecret("0123456789");
  EXPECT_EQ(AnswerExcerpt("ab0123456789cd", 10), "ab******cd");
  EXPECT_EQ(AnswerExcerpt("ab0123456789cd", 8), "ab******…");
  EXPECT_EQ(AnswerExcerpt("ab0123456789cd", 7), "ab*****…");
  EXPECT_EQ(AnswerExcerpt("é中", 3), "é…");  // the three bytes of 中 are not split
  EXPECT_EQ(AnswerExcerpt("short"), "short");
  EXPECT_EQ(AnswerExcerpt(std::string(100000, 'x')).size(), kAnswerExcerptLimit + 3);
}

TEST_F(SecretValues, ConfigurationCredentialsAreRegisteredByTheirNames) {
  const Json config = {
      {"provider", "webhook-target"},
      {"access_key_id", "LTAI-not-a-secret-id"},
      {"access_key_secret", "aks-value-0001"},
      {"api_token", "tok-value-0002"},
      {"auth_password", "pwd-value-0003"},
      {"keyPath", "/etc/ssl/private/site.key"},
      {"certificate", {{"key", "pem-line-value-0004"}, {"cert", "public-cert-0005"}}},
      {"headers",
       "Content-Type: application/json\nAuthorization: Bearer bearer-0006\n"
       "X-Api-Key: header-key-0007"},
      {"url", "https://user:url-pass-0008@hook.test/p?access_token=query-0009&site=site-0010"},
      {"data", R"({"secret":"in-data-0011","name":"plain-0012"})"},
  };
  RegisterConfigSecrets(config);
  for (const char* secret :
       {"aks-value-0001", "tok-value-0002", "pwd-value-0003", "pem-line-value-0004", "bearer-0006",
        "Bearer bearer-0006", "header-key-0007", "url-pass-0008", "query-0009", "in-data-0011"}) {
    EXPECT_EQ(MaskSecretValues(std::string("<") + secret + ">"), "<******>") << secret;
  }
  for (const char* plain : {"LTAI-not-a-secret-id", "/etc/ssl/private/site.key", "public-cert-0005",
                            "application/json", "site-0010", "plain-0012", "webhook-target"}) {
    EXPECT_EQ(MaskSecretValues(plain), plain);
  }
}

TEST_F(SecretValues, CredentialNamesFollowTheListingRule) {
  for (const char* name : {"api_key", "secret_id", "client_secret", "Password", "api_token", "key",
                           "access_key", "X_SECRET_KEY"}) {
    EXPECT_TRUE(IsCredentialName(name)) << name;
  }
  for (const char* name : {"keyPath", "access_key_id", "url", "username", "provider", "domain"}) {
    EXPECT_FALSE(IsCredentialName(name)) << name;
  }
}

TEST_F(SecretValues, AScopeForgetsOnlyWhatWasRegisteredInIt) {
  RegisterSecret("outer-secret");
  {
    const SecretScope order;
    RegisterSecret("order-secret");
    RegisterSecret("outer-secret");  // already known: stays after the scope
    EXPECT_EQ(MaskSecretValues("order-secret outer-secret"), "****** ******");
  }
  EXPECT_EQ(MaskSecretValues("order-secret outer-secret"), "order-secret ******");
}

}  // namespace
}  // namespace quillon::core

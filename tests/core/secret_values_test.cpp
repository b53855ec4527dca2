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

}  // namespace
}  // namespace quillon::core

#include "crypto/private_key.h"

#include <gtest/gtest.h>

#include <string>

#include "cert_factory.h"
#include "crypto/pem.h"

namespace quillon::crypto {
namespace {

using testing::KeyForm;

TEST(PrivateKeyTest, ReadsEveryFormAndMatchesItsCertificate) {
  const EvpPkeyPtr rsa = testing::MakeRsaKey();
  const EvpPkeyPtr ec = testing::MakeEcKey();
  const EvpPkeyPtr ec384 = testing::MakeEcKey("P-384");
  const EvpPkeyPtr ed = testing::MakeEd25519Key();
  struct Case {
    const char* name;
    EVP_PKEY* key;
    KeyForm form;
    const char* label;
  };
  const Case cases[] = {
      {"RSA PKCS #1", rsa.get(), KeyForm::kTypeSpecific, "RSA PRIVATE KEY"},
      {"RSA PKCS #8", rsa.get(), KeyForm::kPkcs8, "PRIVATE KEY"},
      {"EC SEC 1", ec.get(), KeyForm::kTypeSpecific, "EC PRIVATE KEY"},
      {"EC PKCS #8", ec.get(), KeyForm::kPkcs8, "PRIVATE KEY"},
      {"EC P-384 SEC 1", ec384.get(), KeyForm::kTypeSpecific, "EC PRIVATE KEY"},
      {"Ed25519 PKCS #8", ed.get(), KeyForm::kPkcs8, "PRIVATE KEY"},
  };
  const auto other = ParseCertificate(testing::MakeCertificatePem(ec384.get()));
  ASSERT_TRUE(other);
  for (const Case& c : cases) {
    const std::string pem = testing::KeyPem(c.key, c.form);
    ASSERT_EQ(FirstPemBlock(pem)->type, c.label) << c.name;
    auto key = ParsePrivateKey(pem);
    ASSERT_TRUE(key) << c.name << ": " << key.error().Message();
    EXPECT_EQ(EVP_PKEY_eq(key->Native(), c.key), 1) << c.name;
    const auto cert = ParseCertificate(testing::MakeCertificatePem(c.key));
    ASSERT_TRUE(cert) << c.name;
    EXPECT_TRUE(key->MatchesCertificate(*cert)) << c.name;
    EXPECT_EQ(key->MatchesCertificate(*other), c.key == ec384.get()) << c.name;
  }
}

TEST(PrivateKeyTest, KindAndCurve) {
  struct Case {
    const char* name;
    EvpPkeyPtr key;
    bool rsa;
    bool ec;
    const char* curve;
  };
  const Case cases[] = {
      {"RSA", testing::MakeRsaKey(), true, false, ""},
      {"P-256", testing::MakeEcKey("P-256"), false, true, "P-256"},
      {"P-384", testing::MakeEcKey("P-384"), false, true, "P-384"},
      {"P-521", testing::MakeEcKey("P-521"), false, true, "P-521"},
      {"secp256k1", testing::MakeEcKey("secp256k1"), false, true, ""},
      {"Ed25519", testing::MakeEd25519Key(), false, false, ""},
  };
  for (const Case& c : cases) {
    // Read back from PEM, as keys reach the program.
    auto key = ParsePrivateKey(testing::KeyPem(c.key.get(), KeyForm::kPkcs8));
    ASSERT_TRUE(key) << c.name;
    EXPECT_EQ(key->IsRsa(), c.rsa) << c.name;
    EXPECT_EQ(key->IsEc(), c.ec) << c.name;
    EXPECT_EQ(key->CurveName(), c.curve) << c.name;
  }
}

TEST(PrivateKeyTest, Errors) {
  for (const char* text : {"", "-----BEGIN EC PRIVATE KEY-----\nnot base64\n"}) {
    auto key = ParsePrivateKey(text);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().Message(), "无法解析私钥 PEM");
  }
  const EvpPkeyPtr ec = testing::MakeEcKey();
  const std::string der = FirstPemBlock(testing::KeyPem(ec.get(), KeyForm::kPkcs8))->bytes;
  for (const std::string& text :
       {EncodePem("PRIVATE KEY", "junk"), EncodePem("PRIVATE KEY", der + "x"),  // trailing bytes
        testing::MakeCertificatePem(ec.get())}) {
    auto key = ParsePrivateKey(text);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().Message(), "无法识别的私钥格式");
  }
}

}  // namespace
}  // namespace quillon::crypto

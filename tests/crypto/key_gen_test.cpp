#include "crypto/key_gen.h"

#include <gtest/gtest.h>

#include <string>

#include "cert_factory.h"
#include "crypto/pem.h"

namespace quillon::crypto {
namespace {

// Reading `pem` gives `key` back.
void ExpectSameKey(const PrivateKey& key, const std::string& pem, const char* what) {
  auto parsed = ParsePrivateKey(pem);
  ASSERT_TRUE(parsed) << what << ": " << parsed.error().Message();
  EXPECT_EQ(EVP_PKEY_eq(parsed->Native(), key.Native()), 1) << what;
}

TEST(KeyGenTest, GeneratesEachTypeAndWritesItOut) {
  struct Case {
    const char* type;
    int rsa_bits;       // 0: EC
    const char* curve;  // for EC
    bool generate;      // an 8192-bit key takes seconds; its spec is checked instead
  };
  const Case cases[] = {
      {"2048", 2048, "", true},  {"3072", 3072, "", true},   {"4096", 4096, "", true},
      {"8192", 8192, "", false}, {"P256", 0, "P-256", true}, {"P384", 0, "P-384", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const auto spec = KeySpecFor(c.type);
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->rsa, c.rsa_bits != 0);
    EXPECT_EQ(spec->rsa_bits, static_cast<unsigned>(c.rsa_bits));
    EXPECT_EQ(spec->curve, c.curve);
    if (!c.generate) continue;

    auto key = GeneratePrivateKey(c.type);
    ASSERT_TRUE(key) << key.error().Message();
    EXPECT_EQ(key->IsRsa(), c.rsa_bits != 0);
    EXPECT_EQ(key->IsEc(), c.rsa_bits == 0);
    EXPECT_EQ(key->CurveName(), c.curve);
    if (c.rsa_bits != 0) {
      EXPECT_EQ(EVP_PKEY_get_bits(key->Native()), c.rsa_bits);
    }

    auto pem = PemEncodePrivateKey(*key);
    ASSERT_TRUE(pem) << pem.error().Message();
    EXPECT_EQ(FirstPemBlock(*pem)->type, c.rsa_bits != 0 ? "RSA PRIVATE KEY" : "EC PRIVATE KEY");
    ExpectSameKey(*key, *pem, "type-specific PEM");

    auto der = Pkcs8Der(*key);
    ASSERT_TRUE(der) << der.error().Message();
    ExpectSameKey(*key, EncodePem("PRIVATE KEY", *der), "PKCS #8");
  }
}

TEST(KeyGenTest, RefusesUnknownTypes) {
  for (const char* type : {"", "1024", "2048 ", "p256", "P-256", "P521", "RSA2048", "ec256"}) {
    const std::string expected = std::string("invalid KeyType: ") + type;
    const auto spec = KeySpecFor(type);
    ASSERT_FALSE(spec) << type;
    EXPECT_EQ(spec.error().Message(), expected);
    const auto key = GeneratePrivateKey(type);
    ASSERT_FALSE(key) << type;
    EXPECT_EQ(key.error().Message(), expected);
  }
}

TEST(KeyGenTest, OtherKeysOnlyAsPkcs8) {
  const PrivateKey key(testing::MakeEd25519Key().release());
  const auto pem = PemEncodePrivateKey(key);
  ASSERT_FALSE(pem);
  EXPECT_EQ(pem.error().Message(), "unsupported private key type");

  auto der = Pkcs8Der(key);
  ASSERT_TRUE(der) << der.error().Message();
  ExpectSameKey(key, EncodePem("PRIVATE KEY", *der), "Ed25519 PKCS #8");
}

}  // namespace
}  // namespace quillon::crypto

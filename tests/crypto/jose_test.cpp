#include "crypto/jose.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <string>

#include "cert_factory.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::crypto {
namespace {

using ParamBuildPtr = std::unique_ptr<OSSL_PARAM_BLD, OpenSslDeleter<OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, OpenSslDeleter<OSSL_PARAM_free>>;

// The RSA key of RFC 7638 section 3.1. The RFC gives only its public half, which is all that a
// JWK and its thumbprint use.
constexpr const char* kRfc7638N =
    "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPeb"
    "WKRXjBZCiFV4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_"
    "FDW2QvzqY368QQ"
    "MicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-"
    "bFTWhAI4vMQFh6WeZu0fM4lFd2Nc"
    "Rwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw";

PrivateKey RsaPublicKey(std::string_view n_b64, std::string_view e_b64) {
  const std::string n = Base64UrlDecode(n_b64).value();
  const std::string e = Base64UrlDecode(e_b64).value();
  const BignumPtr n_bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()),
                                 static_cast<int>(n.size()), nullptr));
  const BignumPtr e_bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()),
                                 static_cast<int>(e.size()), nullptr));
  const ParamBuildPtr build(OSSL_PARAM_BLD_new());
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n_bn.get());
  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e_bn.get());
  const ParamsPtr params(OSSL_PARAM_BLD_to_param(build.get()));
  const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* pkey = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params.get()), 1);
  return PrivateKey(pkey);
}

// JWS's R||S form back to the DER that OpenSSL verifies.
std::string RawToDer(std::string_view raw) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  const int half = static_cast<int>(raw.size() / 2);
  EcdsaSigPtr signature(ECDSA_SIG_new());
  ECDSA_SIG_set0(signature.get(), BN_bin2bn(bytes, half, nullptr),
                 BN_bin2bn(bytes + half, half, nullptr));
  unsigned char* der = nullptr;
  const int size = i2d_ECDSA_SIG(signature.get(), &der);
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return out;
}

bool Verify(EVP_PKEY* key, const EVP_MD* digest, std::string_view input,
            std::string_view signature) {
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  const bool ok =
      EVP_DigestVerifyInit(ctx.get(), nullptr, digest, nullptr, key) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(input.data()),
                       input.size()) == 1;
  ERR_clear_error();
  return ok;
}

TEST(JoseTest, Rfc7638Thumbprint) {
  const PrivateKey key = RsaPublicKey(kRfc7638N, "AQAB");
  auto jwk = PublicJwk(key);
  ASSERT_TRUE(jwk) << jwk.error().Message();
  EXPECT_EQ(*jwk, (core::Json{{"e", "AQAB"}, {"kty", "RSA"}, {"n", kRfc7638N}}));
  auto thumbprint = JwkThumbprint(key);
  ASSERT_TRUE(thumbprint) << thumbprint.error().Message();
  EXPECT_EQ(Base64UrlEncode(*thumbprint), "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");
}

TEST(JoseTest, EcAndEd25519Jwks) {
  // Coordinates keep their leading zero bytes: try keys until one has such a coordinate.
  struct Case {
    const char* curve;
    std::size_t size;
  };
  for (const Case c : {Case{"P-256", 32}, Case{"P-384", 48}, Case{"P-521", 66}}) {
    bool short_coordinate_seen = false;
    for (int attempt = 0; attempt < 3000 && !short_coordinate_seen; ++attempt) {
      const PrivateKey key(testing::MakeEcKey(c.curve).release());
      unsigned char point[1 + 2 * 66];
      std::size_t point_size = 0;
      ASSERT_EQ(EVP_PKEY_get_octet_string_param(key.Native(), OSSL_PKEY_PARAM_PUB_KEY, point,
                                                sizeof point, &point_size),
                1);
      ASSERT_EQ(point_size, 1 + 2 * c.size);
      const std::string x(reinterpret_cast<const char*>(point + 1), c.size);
      const std::string y(reinterpret_cast<const char*>(point + 1 + c.size), c.size);
      short_coordinate_seen = x[0] == 0 || y[0] == 0;

      auto jwk = PublicJwk(key);
      ASSERT_TRUE(jwk) << jwk.error().Message();
      ASSERT_EQ(*jwk, (core::Json{{"crv", c.curve},
                                  {"kty", "EC"},
                                  {"x", Base64UrlEncode(x)},
                                  {"y", Base64UrlEncode(y)}}))
          << c.curve;
      auto thumbprint = JwkThumbprint(key);
      ASSERT_TRUE(thumbprint);
      const std::string canonical = std::string("{\"crv\":\"") + c.curve +
                                    "\",\"kty\":\"EC\",\"x\":\"" + Base64UrlEncode(x) +
                                    "\",\"y\":\"" + Base64UrlEncode(y) + "\"}";
      ASSERT_EQ(*thumbprint, Sha256(canonical));
    }
    EXPECT_TRUE(short_coordinate_seen) << c.curve;
  }

  const PrivateKey ed(testing::MakeEd25519Key().release());
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(ed.Native(), raw, &size), 1);
  const std::string x = Base64UrlEncode(std::string_view(reinterpret_cast<char*>(raw), size));
  auto jwk = PublicJwk(ed);
  ASSERT_TRUE(jwk);
  EXPECT_EQ(*jwk, (core::Json{{"crv", "Ed25519"}, {"kty", "OKP"}, {"x", x}}));
  EXPECT_EQ(JwkThumbprint(ed).value_or(""),
            Sha256("{\"crv\":\"Ed25519\",\"kty\":\"OKP\",\"x\":\"" + x + "\"}"));
}

TEST(JoseTest, AlgorithmsAndUnsupportedKeys) {
  const PrivateKey rsa(testing::MakeRsaKey().release());
  const PrivateKey p256(testing::MakeEcKey("P-256").release());
  const PrivateKey p384(testing::MakeEcKey("P-384").release());
  EXPECT_EQ(JwsAlgorithm(rsa).value_or(""), "RS256");
  EXPECT_EQ(JwsAlgorithm(p256).value_or(""), "ES256");
  EXPECT_EQ(JwsAlgorithm(p384).value_or(""), "ES384");

  const PrivateKey p521(testing::MakeEcKey("P-521").release());
  const PrivateKey ed25519(testing::MakeEd25519Key().release());
  const PrivateKey k256(testing::MakeEcKey("secp256k1").release());
  const PrivateKey x25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  for (const PrivateKey* key : {&p521, &ed25519, &k256, &x25519}) {
    const auto algorithm = JwsAlgorithm(*key);
    ASSERT_FALSE(algorithm);
    EXPECT_EQ(algorithm.error().Message(), "unsupported key type");
  }
  for (const PrivateKey* key : {&k256, &x25519}) {
    const auto jwk = PublicJwk(*key);
    ASSERT_FALSE(jwk);
    EXPECT_EQ(jwk.error().Message(), "unsupported key type");
    const auto jws = SignJws(*key, {{"alg", "none"}}, "{}");
    ASSERT_FALSE(jws);
    EXPECT_EQ(jws.error().Message(), "unsupported key type");
  }
}

TEST(JoseTest, Hs256KnownAnswers) {
  // RFC 7515 appendix A.1: its header has line breaks our JSON never writes, so the MAC is checked
  // over the RFC's exact signing input.
  const std::string key =
      Base64UrlDecode(
          "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZ"
          "r1Z9CAow")
          .value();
  const std::string input =
      "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0"
      "dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ";
  EXPECT_EQ(Base64UrlEncode(HmacSha256(key, input)), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");

  // The same key over a header of ours, computed independently.
  const FlattenedJws jws = SignJwsHs256(
      key, {{"url", "https://acme.test/acme/new-acct"}, {"alg", "HS256"}, {"kid", "kid-1"}},
      R"({"a":1})");
  EXPECT_EQ(
      jws.protected_b64,
      "eyJhbGciOiJIUzI1NiIsImtpZCI6ImtpZC0xIiwidXJsIjoiaHR0cHM6Ly9hY21lLnRlc3QvYWNtZS9uZXctYWNj"
      "dCJ9");
  EXPECT_EQ(jws.payload_b64, "eyJhIjoxfQ");
  EXPECT_EQ(jws.signature_b64, "EUmoqV8CAxolCKmZ5nzLhoFKBBojDJNZY3Gl0e0-LTc");
}

TEST(JoseTest, SignaturesVerify) {
  struct Case {
    const char* name;
    EVP_PKEY* key;
    const EVP_MD* digest;
    std::size_t raw_size;  // fixed R||S length for ECDSA, 0 otherwise
  };
  const EvpPkeyPtr rsa = testing::MakeRsaKey();
  const EvpPkeyPtr p256 = testing::MakeEcKey("P-256");
  const EvpPkeyPtr p384 = testing::MakeEcKey("P-384");
  const EvpPkeyPtr p521 = testing::MakeEcKey("P-521");
  const EvpPkeyPtr ed = testing::MakeEd25519Key();
  const Case cases[] = {
      {"RS256", rsa.get(), EVP_sha256(), 0},   {"ES256", p256.get(), EVP_sha256(), 64},
      {"ES384", p384.get(), EVP_sha384(), 96}, {"P-521 SHA-512", p521.get(), EVP_sha512(), 132},
      {"EdDSA", ed.get(), nullptr, 0},
  };
  const core::Json header = {{"alg", "X"}, {"nonce", "n-1"}, {"url", "https://acme.test/x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EVP_PKEY_up_ref(c.key);
    const PrivateKey key(c.key);
    for (const std::string payload : {R"({"termsOfServiceAgreed":true})", ""}) {
      auto jws = SignJws(key, header, payload);
      ASSERT_TRUE(jws) << jws.error().Message();
      EXPECT_EQ(Base64UrlDecode(jws->protected_b64).value_or(""), core::ToJson(header));
      EXPECT_EQ(Base64UrlDecode(jws->payload_b64).value_or("<error>"), payload);
      const std::string input = jws->protected_b64 + "." + jws->payload_b64;
      std::string signature = Base64UrlDecode(jws->signature_b64).value_or("");
      if (c.raw_size != 0) {
        ASSERT_EQ(signature.size(), c.raw_size);
        signature = RawToDer(signature);
      }
      EXPECT_TRUE(Verify(c.key, c.digest, input, signature));
      EXPECT_FALSE(Verify(c.key, c.digest, input + "x", signature));

      auto serialized = core::ParseJson(jws->Serialize());
      ASSERT_TRUE(serialized);
      EXPECT_EQ(*serialized, (core::Json{{"payload", jws->payload_b64},
                                         {"protected", jws->protected_b64},
                                         {"signature", jws->signature_b64}}));
    }
  }
}

TEST(JoseTest, EcdsaHalvesKeepTheirLeadingZeros) {
  // About one signature in 128 has an R or S below 2^(8*(n-1)); those must still fill their half.
  const EvpPkeyPtr native = testing::MakeEcKey("P-256");
  EVP_PKEY_up_ref(native.get());
  const PrivateKey key(native.get());
  bool seen = false;
  for (int i = 0; i < 4000 && !seen; ++i) {
    const std::string input = "input " + std::to_string(i);
    auto signature = JwsSignature(key, input);
    ASSERT_TRUE(signature);
    ASSERT_EQ(signature->size(), 64u);
    seen = (*signature)[0] == 0 || (*signature)[32] == 0;
    ASSERT_TRUE(Verify(native.get(), EVP_sha256(), input, RawToDer(*signature))) << i;
  }
  EXPECT_TRUE(seen);
}

TEST(JoseTest, SerializedForm) {
  const FlattenedJws jws{"cHJvdA", "", "c2ln"};
  EXPECT_EQ(jws.Serialize(), R"({"payload":"","protected":"cHJvdA","signature":"c2ln"})");
}

}  // namespace
}  // namespace quillon::crypto

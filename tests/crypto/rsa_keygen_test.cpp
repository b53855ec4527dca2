#include "crypto/rsa_keygen.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>

#include <string>

#include "crypto/openssl_ptr.h"

namespace quillon::crypto {
namespace {

BignumPtr Param(const PrivateKey& key, const char* name) {
  BIGNUM* value = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key.Native(), name, &value), 1) << name;
  return BignumPtr(value);
}

// The parts handed over from Nettle must form one consistent key: OpenSSL's full check tests the
// primes, n = pq, d against e and the three CRT values, and a signature made with the CRT parts
// must verify with the public key.
TEST(RsaKeyGenTest, KeysPassOpenSslsFullCheckAndSign) {
  for (unsigned bits : {2048u, 3072u}) {
    SCOPED_TRACE(bits);
    auto key = GenerateRsaKey(bits);
    ASSERT_TRUE(key) << key.error().Message();
    EXPECT_TRUE(key->IsRsa());
    EXPECT_EQ(EVP_PKEY_get_bits(key->Native()), static_cast<int>(bits));
    EXPECT_EQ(BN_get_word(Param(*key, OSSL_PKEY_PARAM_RSA_E).get()), 65537u);

    EvpPkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key->Native(), nullptr));
    ASSERT_TRUE(check);
    EXPECT_EQ(EVP_PKEY_check(check.get()), 1) << OpenSslError("check");

    const std::string message = "signed with the CRT parts";
    EvpMdCtxPtr sign(EVP_MD_CTX_new());
    std::size_t size = 0;
    ASSERT_EQ(EVP_DigestSignInit(sign.get(), nullptr, EVP_sha256(), nullptr, key->Native()), 1);
    ASSERT_EQ(
        EVP_DigestSign(sign.get(), nullptr, &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()),
        1);
    std::string signature(size, '\0');
    ASSERT_EQ(
        EVP_DigestSign(sign.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()),
        1);
    EvpMdCtxPtr verify(EVP_MD_CTX_new());
    ASSERT_EQ(EVP_DigestVerifyInit(verify.get(), nullptr, EVP_sha256(), nullptr, key->Native()), 1);
    EXPECT_EQ(EVP_DigestVerify(
                  verify.get(), reinterpret_cast<const unsigned char*>(signature.data()), size,
                  reinterpret_cast<const unsigned char*>(message.data()), message.size()),
              1);
  }
}

TEST(RsaKeyGenTest, EveryKeyIsNew) {
  auto first = GenerateRsaKey(2048);
  auto second = GenerateRsaKey(2048);
  ASSERT_TRUE(first && second);
  EXPECT_NE(BN_cmp(Param(*first, OSSL_PKEY_PARAM_RSA_N).get(),
                   Param(*second, OSSL_PKEY_PARAM_RSA_N).get()),
            0);
}

}  // namespace
}  // namespace quillon::crypto

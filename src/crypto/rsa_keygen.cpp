#include "crypto/rsa_keygen.h"

#include <nettle/bignum.h>
#include <nettle/rsa.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <cstdint>
#include <vector>

#include "crypto/openssl_ptr.h"

namespace quillon::crypto {
namespace {

using ParamBuildPtr = std::unique_ptr<OSSL_PARAM_BLD, OpenSslDeleter<OSSL_PARAM_BLD_free>>;
// Parameters built from "secure" numbers keep them in a block that OSSL_PARAM_free wipes.
using ParamsPtr = std::unique_ptr<OSSL_PARAM, OpenSslDeleter<OSSL_PARAM_free>>;
using SecretBignumPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BN_clear_free>>;

// Nettle's key pair, with the secret numbers wiped before GMP frees them (GMP does not).
class NettleKeyPair {
 public:
  NettleKeyPair() {
    rsa_public_key_init(&pub);
    rsa_private_key_init(&priv);
  }
  ~NettleKeyPair() {
    for (mpz_ptr secret : {priv.d, priv.p, priv.q, priv.a, priv.b, priv.c}) Wipe(secret);
    rsa_private_key_clear(&priv);
    rsa_public_key_clear(&pub);
  }
  NettleKeyPair(const NettleKeyPair&) = delete;
  NettleKeyPair& operator=(const NettleKeyPair&) = delete;

  rsa_public_key pub;
  rsa_private_key priv;

 private:
  static void Wipe(mpz_ptr number) {
    const std::size_t limbs = mpz_size(number);
    if (limbs == 0) return;
    OPENSSL_cleanse(mpz_limbs_modify(number, static_cast<mp_size_t>(limbs)),
                    limbs * sizeof(mp_limb_t));
    mpz_limbs_finish(number, 0);
  }
};

// Nettle asks for random bytes through a callback that cannot fail: a failure of OpenSSL's
// generator is remembered and fails the whole generation afterwards.
struct RandomSource {
  bool failed = false;

  static void Fill(void* context, std::size_t length, std::uint8_t* out) {
    auto* source = static_cast<RandomSource*>(context);
    if (source->failed || RAND_priv_bytes(out, static_cast<int>(length)) != 1) {
      source->failed = true;
      OPENSSL_cleanse(out, length);
    }
  }
};

SecretBignumPtr ToBignum(mpz_srcptr number) {
  std::vector<std::uint8_t> bytes(nettle_mpz_sizeinbase_256_u(number));
  nettle_mpz_get_str_256(bytes.size(), bytes.data(), number);
  SecretBignumPtr bn(BN_secure_new());
  if (bn && BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), bn.get()) == nullptr) {
    bn.reset();
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (bn) BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
  return bn;
}

core::Result<PrivateKey> ToOpenSsl(const NettleKeyPair& pair) {
  // OpenSSL's names for the CRT parts: exponent1 = d mod (p-1), exponent2 = d mod (q-1),
  // coefficient1 = q^-1 mod p; Nettle keeps the same three as a, b and c.
  const struct {
    const char* name;
    mpz_srcptr value;
  } parts[] = {
      {OSSL_PKEY_PARAM_RSA_N, pair.pub.n},          {OSSL_PKEY_PARAM_RSA_E, pair.pub.e},
      {OSSL_PKEY_PARAM_RSA_D, pair.priv.d},         {OSSL_PKEY_PARAM_RSA_FACTOR1, pair.priv.p},
      {OSSL_PKEY_PARAM_RSA_FACTOR2, pair.priv.q},   {OSSL_PKEY_PARAM_RSA_EXPONENT1, pair.priv.a},
      {OSSL_PKEY_PARAM_RSA_EXPONENT2, pair.priv.b}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, pair.priv.c},
  };
  ParamBuildPtr build(OSSL_PARAM_BLD_new());
  if (!build) return core::Fail(OpenSslError("key generation failed"));
  std::vector<SecretBignumPtr> numbers;  // must outlive the build
  for (const auto& part : parts) {
    numbers.push_back(ToBignum(part.value));
    if (!numbers.back() ||
        OSSL_PARAM_BLD_push_BN(build.get(), part.name, numbers.back().get()) != 1) {
      return core::Fail(OpenSslError("key generation failed"));
    }
  }
  ParamsPtr params(OSSL_PARAM_BLD_to_param(build.get()));
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return core::Fail(OpenSslError("key generation failed"));
  }
  return PrivateKey(pkey);
}

}  // namespace

core::Result<PrivateKey> GenerateRsaKey(unsigned bits) {
  NettleKeyPair pair;
  mpz_set_ui(pair.pub.e, 65537);
  RandomSource random;
  if (rsa_generate_keypair(&pair.pub, &pair.priv, &random, &RandomSource::Fill, nullptr, nullptr,
                           bits, 0) != 1 ||
      random.failed) {
    return core::Fail(OpenSslError("key generation failed"));
  }
  return ToOpenSsl(pair);
}

}  // namespace quillon::crypto

/*
 * Maps key type names to an algorithm and size, generates such keys, and writes private keys as
 * PEM or PKCS #8 DER. One table defines the accepted names, and generation looks names up there
 * before choosing the RSA or the EC path. Both output forms share one DER encoder and differ in
 * the structure name they request.
 */
#include "crypto/key_gen.h"

#include "crypto/openssl_ptr.h"
#include "crypto/pem.h"
#include "crypto/rsa_keygen.h"

namespace quillon::crypto {
namespace {

struct KeyType {
  std::string_view name;
  unsigned rsa_bits;  // 0 for EC
  const char* curve;  // EC group
};

constexpr KeyType kKeyTypes[] = {
    {"2048", 2048, nullptr}, {"3072", 3072, nullptr}, {"4096", 4096, nullptr},
    {"8192", 8192, nullptr}, {"P256", 0, "P-256"},    {"P384", 0, "P-384"},
};

core::Result<std::string> EncodeDer(const PrivateKey& key, const char* structure) {
  EncoderCtxPtr ctx(
      OSSL_ENCODER_CTX_new_for_pkey(key.Native(), EVP_PKEY_KEYPAIR, "DER", structure, nullptr));
  unsigned char* data = nullptr;
  std::size_t size = 0;
  // A context can be created even when no encoder suits the key and structure, so the count is
  // checked separately.
  if (!ctx || OSSL_ENCODER_CTX_get_num_encoders(ctx.get()) == 0 ||
      OSSL_ENCODER_to_data(ctx.get(), &data, &size) != 1) {
    return core::Fail(OpenSslError("encoding the private key failed"));
  }
  std::string der(reinterpret_cast<const char*>(data), size);
  // The buffer belongs to the caller and holds the private key, so it is wiped as well as freed.
  OPENSSL_clear_free(data, size);
  return der;
}

}  // namespace

core::Result<KeySpec> KeySpecFor(std::string_view key_type) {
  for (const KeyType& type : kKeyTypes) {
    if (type.name != key_type) continue;
    KeySpec spec;
    spec.rsa = type.rsa_bits != 0;
    spec.rsa_bits = type.rsa_bits;
    // RSA rows have a null curve, from which a std::string must not be built.
    if (type.curve != nullptr) spec.curve = type.curve;
    return spec;
  }
  return core::Fail("invalid KeyType: " + std::string(key_type));
}

core::Result<PrivateKey> GeneratePrivateKey(std::string_view key_type) {
  const auto spec = KeySpecFor(key_type);
  if (!spec) return core::Fail(spec.error());
  if (spec->rsa) return GenerateRsaKey(spec->rsa_bits);

  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  // The group can be set only after keygen_init has put the context into key generation mode.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_group_name(ctx.get(), spec->curve.c_str()) != 1) {
    return core::Fail(OpenSslError("preparing key generation failed"));
  }
  EVP_PKEY* pkey = nullptr;
  if (EVP_PKEY_generate(ctx.get(), &pkey) != 1) {
    return core::Fail(OpenSslError("key generation failed"));
  }
  // The PrivateKey takes ownership and frees the key.
  return PrivateKey(pkey);
}

core::Result<std::string> PemEncodePrivateKey(const PrivateKey& key) {
  const char* label = nullptr;
  if (key.IsRsa()) {
    label = "RSA PRIVATE KEY";
  } else if (key.IsEc()) {
    label = "EC PRIVATE KEY";
  } else {
    return core::Fail("unsupported private key type");
  }
  // "type-specific" yields PKCS #1 for RSA and SEC 1 for EC, matching the labels chosen above.
  auto der = EncodeDer(key, "type-specific");
  if (!der) return core::Fail(std::move(der.error()));
  std::string pem = EncodePem(label, *der);
  // Wipes the intermediate DER copy; the returned PEM still contains the key.
  OPENSSL_cleanse(der->data(), der->size());
  return pem;
}

core::Result<std::string> Pkcs8Der(const PrivateKey& key) {
  return EncodeDer(key, "PrivateKeyInfo");
}

}  // namespace quillon::crypto

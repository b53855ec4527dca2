#include "crypto/private_key.h"

#include "crypto/openssl_ptr.h"
#include "crypto/pem.h"

namespace quillon::crypto {
namespace {

// Decodes all of `der` as one private key of the given DER structure ("type-specific" is PKCS #1
// for RSA and SEC 1 for EC) and key type (null: any).
EvpPkeyPtr Decode(std::string_view der, const char* structure, const char* key_type) {
  EVP_PKEY* pkey = nullptr;
  DecoderCtxPtr ctx(OSSL_DECODER_CTX_new_for_pkey(&pkey, "DER", structure, key_type,
                                                  EVP_PKEY_KEYPAIR, nullptr, nullptr));
  if (!ctx) return nullptr;
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  std::size_t left = der.size();
  const bool ok = OSSL_DECODER_from_data(ctx.get(), &data, &left) == 1;
  EvpPkeyPtr key(pkey);
  if (!ok || left != 0) return nullptr;
  return key;
}

}  // namespace

PrivateKey::PrivateKey(EVP_PKEY* pkey) : pkey_(pkey, EVP_PKEY_free) {}

bool PrivateKey::MatchesCertificate(const Certificate& certificate) const {
  const EVP_PKEY* public_key = X509_get0_pubkey(certificate.Native());
  const bool equal = public_key != nullptr && EVP_PKEY_eq(public_key, pkey_.get()) == 1;
  ERR_clear_error();
  return equal;
}

bool PrivateKey::IsRsa() const { return EVP_PKEY_is_a(pkey_.get(), "RSA") == 1; }

bool PrivateKey::IsEc() const { return EVP_PKEY_is_a(pkey_.get(), "EC") == 1; }

std::string PrivateKey::CurveName() const {
  if (!IsEc()) return "";
  char group[64];
  std::size_t length = 0;
  if (EVP_PKEY_get_group_name(pkey_.get(), group, sizeof group, &length) != 1) {
    ERR_clear_error();
    return "";
  }
  // The group may be known by its SEC name ("prime256v1") or by its NIST name ("P-256").
  int nid = OBJ_sn2nid(group);
  if (nid == NID_undef) nid = EC_curve_nist2nid(group);
  const char* nist = nid == NID_undef ? nullptr : EC_curve_nid2nist(nid);
  ERR_clear_error();
  const std::string name = nist != nullptr ? nist : "";
  return name == "P-256" || name == "P-384" || name == "P-521" ? name : "";
}

core::Result<PrivateKey> ParsePrivateKey(std::string_view pem) {
  const auto block = FirstPemBlock(pem);
  if (!block) return core::Fail("无法解析私钥 PEM");
  struct Form {
    const char* structure;
    const char* key_type;
  };
  static constexpr Form kForms[] = {
      {"type-specific", "RSA"},     // PKCS #1
      {"type-specific", "EC"},      // SEC 1
      {"PrivateKeyInfo", nullptr},  // PKCS #8
  };
  for (const Form& form : kForms) {
    if (EvpPkeyPtr key = Decode(block->bytes, form.structure, form.key_type)) {
      ERR_clear_error();
      return PrivateKey(key.release());
    }
  }
  ERR_clear_error();
  return core::Fail("无法识别的私钥格式");
}

}  // namespace quillon::crypto

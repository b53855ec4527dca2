/*
 * Describes a key as a JWK, derives its thumbprint and algorithm name, and produces flattened JWS
 * objects signed with a private key or an HMAC secret. Both signing paths first encode header and
 * payload, then sign the two encoded strings joined by a dot, and store the encoded signature
 * last. Private-key signatures go through OpenSSL, and ECDSA results are converted from DER to the
 * fixed-length form. OpenSSL failures and unsupported keys come back as error results.
 */
#include "crypto/jose.h"

#include <openssl/core_names.h>

#include "crypto/digest.h"
#include "crypto/encoding.h"
#include "crypto/openssl_ptr.h"

namespace quillon::crypto {
namespace {

using core::Fail;

constexpr const char* kUnsupported = "unsupported key type";

// Big-endian bytes of a key's integer parameter, left-padded with zeros to `size` when it is not
// zero, minimal otherwise.
core::Result<std::string> IntegerParameter(const PrivateKey& key, const char* name, int size = 0) {
  // Starting from null makes OpenSSL allocate the number, which this function then owns and frees
  // through BignumPtr.
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key.Native(), name, &raw) != 1) {
    return Fail(OpenSslError(std::string("reading the key's ") + name + " failed"));
  }
  const BignumPtr value(raw);
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : BN_num_bytes(value.get())), '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  // BN_bn2binpad fails when the value needs more than `size` bytes, while BN_bn2bin writes just
  // the significant bytes, for which the string was sized.
  if (size > 0 ? BN_bn2binpad(value.get(), out, size) != size : BN_bn2bin(value.get(), out) < 0) {
    return Fail(OpenSslError(std::string("the key's ") + name + " does not fit"));
  }
  return bytes;
}

// The length of one coordinate or signature half for an EC key.
int FieldBytes(const PrivateKey& key) { return (EVP_PKEY_get_bits(key.Native()) + 7) / 8; }

// Null stands for a curve without a digest here, including the empty name. Callers must check it,
// because Sign hands a null digest on to OpenSSL instead of refusing it.
const EVP_MD* EcDigest(const std::string& curve) {
  if (curve == "P-256") return EVP_sha256();
  if (curve == "P-384") return EVP_sha384();
  if (curve == "P-521") return EVP_sha512();
  return nullptr;
}

// Signs in one shot with two EVP_DigestSign calls: the one with a null buffer asks for the size,
// the next writes the signature. A null `digest` is meant for Ed25519, whose scheme does its own
// hashing.
core::Result<std::string> Sign(EVP_PKEY* pkey, const EVP_MD* digest, std::string_view input) {
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t size = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(input.data());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, digest, nullptr, pkey) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, data, input.size()) != 1) {
    return Fail(OpenSslError("signing failed"));
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, data,
                     input.size()) != 1) {
    return Fail(OpenSslError("signing failed"));
  }
  // The first call reports an upper bound. A DER-encoded ECDSA signature varies in length and can
  // be shorter, so the unused tail is cut off.
  signature.resize(size);
  return signature;
}

// JWS wants ECDSA's two integers side by side, each of the field's length, in place of DER.
core::Result<std::string> DerToRawEcdsa(std::string_view der, int field_bytes) {
  // d2i_ECDSA_SIG advances the pointer it is given, hence a separate variable.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const EcdsaSigPtr signature(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  if (!signature) return Fail(OpenSslError("decoding the ECDSA signature failed"));
  // P-256 has 32-byte fields and gives 64 bytes; P-521 rounds up to (521 + 7) / 8 = 66 and gives
  // 132.
  std::string raw(2 * static_cast<std::size_t>(field_bytes), '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  // Padding matters because a reader splits the result in the middle: an integer with leading zero
  // bytes would otherwise shift the boundary. The getters return pointers still owned by
  // `signature`.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), out, field_bytes) != field_bytes ||
      BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), out + field_bytes, field_bytes) !=
          field_bytes) {
    return Fail(OpenSslError("the ECDSA signature does not fit the curve"));
  }
  return raw;
}

// Works on the stored encoded strings, so the signature covers exactly the text that Serialize
// writes out.
std::string SigningInput(const FlattenedJws& jws) {
  return jws.protected_b64 + "." + jws.payload_b64;
}

// Leaves signature_b64 empty; the caller fills it in after signing the other two fields.
FlattenedJws Unsigned(const core::Json& protected_header, std::string_view payload) {
  FlattenedJws jws;
  jws.protected_b64 = Base64UrlEncode(core::ToJson(protected_header));
  jws.payload_b64 = Base64UrlEncode(payload);
  return jws;
}

}  // namespace

core::Result<core::Json> PublicJwk(const PrivateKey& key) {
  if (key.IsRsa()) {
    auto n = IntegerParameter(key, OSSL_PKEY_PARAM_RSA_N);
    if (!n) return Fail(std::move(n.error()));
    auto e = IntegerParameter(key, OSSL_PKEY_PARAM_RSA_E);
    if (!e) return Fail(std::move(e.error()));
    return core::Json{{"e", Base64UrlEncode(*e)}, {"kty", "RSA"}, {"n", Base64UrlEncode(*n)}};
  }
  if (key.IsEc()) {
    const std::string curve = key.CurveName();
    // CurveName is empty for any curve other than P-256, P-384 and P-521.
    if (curve.empty()) return Fail(kUnsupported);
    // Coordinates keep their leading zeros, unlike the RSA integers above. A shortened coordinate
    // would change the JWK and with it the thumbprint.
    auto x = IntegerParameter(key, OSSL_PKEY_PARAM_EC_PUB_X, FieldBytes(key));
    if (!x) return Fail(std::move(x.error()));
    auto y = IntegerParameter(key, OSSL_PKEY_PARAM_EC_PUB_Y, FieldBytes(key));
    if (!y) return Fail(std::move(y.error()));
    return core::Json{
        {"crv", curve}, {"kty", "EC"}, {"x", Base64UrlEncode(*x)}, {"y", Base64UrlEncode(*y)}};
  }
  if (EVP_PKEY_is_a(key.Native(), "ED25519") == 1) {
    unsigned char raw[32];
    // Passes the buffer's capacity in and receives the number of bytes written.
    std::size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key.Native(), raw, &size) != 1) {
      return Fail(OpenSslError("reading the Ed25519 public key failed"));
    }
    const std::string_view bytes(reinterpret_cast<const char*>(raw), size);
    return core::Json{{"crv", "Ed25519"}, {"kty", "OKP"}, {"x", Base64UrlEncode(bytes)}};
  }
  return Fail(kUnsupported);
}

core::Result<std::string> JwkThumbprint(const PrivateKey& key) {
  auto jwk = PublicJwk(key);
  if (!jwk) return Fail(std::move(jwk.error()));
  // The JWK holds only required members, and the program's JSON form is compact with sorted keys:
  // exactly the canonical form of RFC 7638.
  return Sha256(core::ToJson(*jwk));
}

// Covers fewer keys than JwsSignature: P-521 and Ed25519 keys can sign there but have no name
// here. CurveName is empty for keys that are not EC, so those reach the error as well.
core::Result<std::string> JwsAlgorithm(const PrivateKey& key) {
  if (key.IsRsa()) return std::string("RS256");
  const std::string curve = key.CurveName();
  if (curve == "P-256") return std::string("ES256");
  if (curve == "P-384") return std::string("ES384");
  return Fail(kUnsupported);
}

core::Result<std::string> JwsSignature(const PrivateKey& key, std::string_view signing_input) {
  if (key.IsRsa()) return Sign(key.Native(), EVP_sha256(), signing_input);
  if (key.IsEc()) {
    const EVP_MD* digest = EcDigest(key.CurveName());
    // Must come before Sign, where a null digest would not be stopped.
    if (digest == nullptr) return Fail(kUnsupported);
    auto der = Sign(key.Native(), digest, signing_input);
    if (!der) return der;
    return DerToRawEcdsa(*der, FieldBytes(key));
  }
  if (EVP_PKEY_is_a(key.Native(), "ED25519") == 1) {
    return Sign(key.Native(), nullptr, signing_input);
  }
  return Fail(kUnsupported);
}

std::string FlattenedJws::Serialize() const {
  return core::ToJson(
      {{"payload", payload_b64}, {"protected", protected_b64}, {"signature", signature_b64}});
}

core::Result<FlattenedJws> SignJws(const PrivateKey& key, const core::Json& protected_header,
                                   std::string_view payload) {
  FlattenedJws jws = Unsigned(protected_header, payload);
  // The header and payload must not change after this point, or the signature no longer matches
  // them.
  auto signature = JwsSignature(key, SigningInput(jws));
  if (!signature) return Fail(std::move(signature.error()));
  jws.signature_b64 = Base64UrlEncode(*signature);
  return jws;
}

// Returns a plain value rather than a Result, as this path reports no errors.
FlattenedJws SignJwsHs256(std::string_view mac_key, const core::Json& protected_header,
                          std::string_view payload) {
  FlattenedJws jws = Unsigned(protected_header, payload);
  jws.signature_b64 = Base64UrlEncode(HmacSha256(mac_key, SigningInput(jws)));
  return jws;
}

}  // namespace quillon::crypto

/*
 * Makes keys and self-signed certificates for tests with OpenSSL, and returns them as PEM text.
 * One generator serves the three key types. Certificates are built field by field in memory,
 * signed last, and written to a memory buffer. Each OpenSSL step that goes through Check throws on
 * failure, so a test stops there instead of going on with a half-made object.
 */
#include "cert_factory.h"

#include <openssl/pem.h>

#include <stdexcept>

namespace quillon::testing {
namespace {

// The message is built only on failure, when OpenSSL's own error is there to be added to it.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(crypto::OpenSslError(what));
}

// A null curve or zero bits means that the key type has no such parameter, and it is not set.
// Parameters can be set only after keygen_init and must be in place before the key is generated.
crypto::EvpPkeyPtr Generate(const char* type, const char* curve, unsigned bits) {
  crypto::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  Check(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1, "keygen init");
  if (curve != nullptr) Check(EVP_PKEY_CTX_set_group_name(ctx.get(), curve) == 1, "curve");
  if (bits != 0)
    Check(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) == 1, "bits");
  EVP_PKEY* key = nullptr;
  Check(EVP_PKEY_generate(ctx.get(), &key) == 1, "keygen");
  return crypto::EvpPkeyPtr(key);
}

}  // namespace

crypto::EvpPkeyPtr MakeRsaKey(unsigned bits) { return Generate("RSA", nullptr, bits); }
crypto::EvpPkeyPtr MakeEcKey(const char* curve) { return Generate("EC", curve, 0); }
crypto::EvpPkeyPtr MakeEd25519Key() { return Generate("ED25519", nullptr, 0); }

// "type-specific" selects the key type's own older layout, such as "BEGIN RSA PRIVATE KEY", in
// contrast to the common PKCS#8 wrapping.
std::string KeyPem(EVP_PKEY* key, KeyForm form) {
  const char* structure = form == KeyForm::kPkcs8 ? "PrivateKeyInfo" : "type-specific";
  crypto::EncoderCtxPtr ctx(
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "PEM", structure, nullptr));
  // The null pointer makes the encoder allocate the buffer itself. It belongs to this function,
  // which copies it into the string before freeing it.
  unsigned char* data = nullptr;
  std::size_t size = 0;
  Check(ctx && OSSL_ENCODER_to_data(ctx.get(), &data, &size) == 1, "encode key");
  std::string pem(reinterpret_cast<const char*>(data), size);
  OPENSSL_free(data);
  return pem;
}

std::string MakeCertificatePem(EVP_PKEY* key, const CertOptions& options) {
  crypto::X509Ptr x509(X509_new());
  Check(x509 != nullptr, "X509_new");
  // Extensions, such as the subjectAltName added below, exist only in version 3 certificates.
  Check(X509_set_version(x509.get(), X509_VERSION_3) == 1, "version");
  ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1);
  const auto seconds = [](std::chrono::system_clock::time_point t) {
    return std::chrono::system_clock::to_time_t(t);
  };
  Check(ASN1_TIME_set(X509_getm_notBefore(x509.get()), seconds(options.not_before)) != nullptr,
        "notBefore");
  // A given text takes precedence over the time point and must be in an ASN.1 time form such as
  // "20500101000000Z".
  if (options.not_after_text.empty()) {
    Check(ASN1_TIME_set(X509_getm_notAfter(x509.get()), seconds(options.not_after)) != nullptr,
          "notAfter");
  } else {
    Check(ASN1_TIME_set_string(X509_getm_notAfter(x509.get()), options.not_after_text.c_str()) == 1,
          "notAfter text");
  }
  // This points into the certificate, so entries are added in place and it must not be freed.
  // Setting the same name as issuer makes the certificate self-issued.
  X509_NAME* name = X509_get_subject_name(x509.get());
  Check(X509_NAME_add_entry_by_txt(
            name, "CN", MBSTRING_UTF8,
            reinterpret_cast<const unsigned char*>(options.common_name.c_str()), -1, -1, 0) == 1,
        "subject");
  Check(X509_set_issuer_name(x509.get(), name) == 1, "issuer");
  Check(X509_set_pubkey(x509.get(), key) == 1, "pubkey");
  // Two names a.test and b.test become "DNS:a.test,DNS:b.test". With no names the extension is
  // left out altogether.
  if (!options.dns_names.empty()) {
    std::string san;
    for (const std::string& dns : options.dns_names) {
      san += (san.empty() ? "DNS:" : ",DNS:") + dns;
    }
    crypto::X509ExtensionPtr ext(
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str()));
    // The certificate takes a copy of the extension, so ext still frees its own.
    Check(ext && X509_add_ext(x509.get(), ext.get(), -1) == 1, "subjectAltName");
  }
  // Ed25519 signs without a separate digest.
  const EVP_MD* md = EVP_PKEY_get_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  // Signing covers the fields set above, so it has to come after all of them. It returns the
  // signature's size, hence the test for more than 0 rather than for 1.
  Check(X509_sign(x509.get(), key, md) > 0, "sign");
  crypto::BioPtr bio(BIO_new(BIO_s_mem()));
  Check(bio && PEM_write_bio_X509(bio.get(), x509.get()) == 1, "write");
  char* data = nullptr;
  // The data still belongs to the buffer and is gone once bio is freed, so the string copies it
  // before returning.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace quillon::testing

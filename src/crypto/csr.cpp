/*
 * Builds, signs and encodes a PKCS #10 request with OpenSSL. CreateCsr sets the version, subject
 * and public key, gathers the extensions on one stack and signs last, because the signature covers
 * everything set before it. The two extension helpers return either a finished extension or an
 * error that is passed on unchanged. Objects sit in owning pointers, and release() marks the
 * points where another object has taken them over.
 */
#include "crypto/csr.h"

#include <arpa/inet.h>
#include <openssl/objects.h>

#include <array>
#include <optional>

#include "crypto/openssl_ptr.h"

namespace quillon::crypto {
namespace {

using core::Fail;

using Asn1StringPtr = std::unique_ptr<ASN1_STRING, OpenSslDeleter<ASN1_STRING_free>>;
using Asn1ObjectPtr = std::unique_ptr<ASN1_OBJECT, OpenSslDeleter<ASN1_OBJECT_free>>;
using GeneralNamePtr = std::unique_ptr<GENERAL_NAME, OpenSslDeleter<GENERAL_NAME_free>>;

// Frees the elements along with the stack; sk_X509_EXTENSION_free would free the stack alone and
// leak them.
void FreeExtensionStack(STACK_OF(X509_EXTENSION) * s) {
  sk_X509_EXTENSION_pop_free(s, X509_EXTENSION_free);
}
using ExtensionStackPtr =
    std::unique_ptr<STACK_OF(X509_EXTENSION), OpenSslDeleter<FreeExtensionStack>>;

// TLS feature extension (RFC 7633) and its value: SEQUENCE { INTEGER 5 (status_request) }.
constexpr const char* kTlsFeatureOid = "1.3.6.1.5.5.7.1.24";
constexpr std::array<unsigned char, 5> kMustStaple = {0x30, 0x03, 0x02, 0x01, 0x05};

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    // Plain char may be signed, in which case a byte such as 0xC3 would be negative and pass as
    // ASCII without the cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The binary address of `text` (4 or 16 bytes) when it is an IPv4 or IPv6 address.
std::optional<std::string> ParseIp(const std::string& text) {
  unsigned char bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
    return std::string(reinterpret_cast<const char*>(bytes), 4);
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
    return std::string(reinterpret_cast<const char*>(bytes), 16);
  }
  return std::nullopt;
}

// Appends a general name of `type` (GEN_DNS, GEN_EMAIL: IA5String; GEN_IPADD: octets).
bool AddName(GENERAL_NAMES* names, int type, std::string_view value) {
  Asn1StringPtr string(type == GEN_IPADD ? ASN1_OCTET_STRING_new() : ASN1_IA5STRING_new());
  GeneralNamePtr name(GENERAL_NAME_new());
  if (!string || !name ||
      ASN1_STRING_set(string.get(), value.data(), static_cast<int>(value.size())) != 1) {
    return false;
  }
  // The name takes over the string here and frees it from now on, so `string` has to let go in the
  // same call.
  GENERAL_NAME_set0_value(name.get(), type, string.release());
  // The stack stores the pointer itself. Ownership is given up only after a successful push; on
  // failure `name` still frees the object.
  if (sk_GENERAL_NAME_push(names, name.get()) == 0) return false;
  name.release();
  return true;
}

core::Result<X509ExtensionPtr> SubjectAltName(const std::vector<std::string>& names,
                                              const std::vector<std::string>& emails) {
  // Sorted into two lists first, because e-mail addresses go between the DNS names and the IP
  // addresses in the extension.
  std::vector<std::string> dns;
  std::vector<std::string> ips;
  for (const std::string& name : names) {
    // Checked before anything is built. An internationalised domain has to arrive in its "xn--"
    // form to pass.
    if (!IsAscii(name)) return Fail("x509: \"" + name + "\" cannot be encoded as an IA5String");
    if (auto ip = ParseIp(name)) {
      ips.push_back(std::move(*ip));
    } else {
      dns.push_back(name);
    }
  }
  for (const std::string& email : emails) {
    if (!IsAscii(email)) return Fail("x509: \"" + email + "\" cannot be encoded as an IA5String");
  }
  GeneralNamesPtr general(GENERAL_NAMES_new());
  if (!general) return Fail(OpenSslError("x509: building the subject alternative names failed"));
  bool ok = true;
  // After the first failure `ok` stops further additions and the encoding, so `extension` stays
  // null and the error is returned below.
  for (const std::string& name : dns) ok = ok && AddName(general.get(), GEN_DNS, name);
  for (const std::string& email : emails) ok = ok && AddName(general.get(), GEN_EMAIL, email);
  for (const std::string& ip : ips) ok = ok && AddName(general.get(), GEN_IPADD, ip);
  X509ExtensionPtr extension;
  // Encodes the names into a new extension, leaving `general` to be freed here. The 0 marks it as
  // not critical.
  if (ok) extension.reset(X509V3_EXT_i2d(NID_subject_alt_name, 0, general.get()));
  if (!extension) {
    return Fail(OpenSslError("x509: building the subject alternative names failed"));
  }
  return extension;
}

core::Result<X509ExtensionPtr> MustStaple() {
  // The 1 accepts only the dotted number form, so no lookup by name takes place.
  const Asn1ObjectPtr oid(OBJ_txt2obj(kTlsFeatureOid, 1));
  Asn1StringPtr value(ASN1_OCTET_STRING_new());
  X509ExtensionPtr extension;
  if (oid && value &&
      ASN1_STRING_set(value.get(), kMustStaple.data(), static_cast<int>(kMustStaple.size())) == 1) {
    // Copies both the identifier and the value, so `oid` and `value` keep their owners.
    extension.reset(X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 0, value.get()));
  }
  if (!extension) return Fail(OpenSslError("x509: building the TLS feature extension failed"));
  return extension;
}

}  // namespace

core::Result<std::string> CreateCsr(const PrivateKey& key, std::string_view common_name,
                                    const std::vector<std::string>& names, bool must_staple,
                                    const std::vector<std::string>& emails) {
  X509ReqPtr request(X509_REQ_new());
  X509NamePtr subject(X509_NAME_new());
  if (!request || !subject || X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1) {
    return Fail(OpenSslError("x509: creating the certificate request failed"));
  }
  // The -1 and 0 append the entry as a new component of the subject. OpenSSL limits a common name
  // to 64 characters, so a longer one ends in this error.
  if (!common_name.empty() &&
      X509_NAME_add_entry_by_NID(subject.get(), NID_commonName, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.data()),
                                 static_cast<int>(common_name.size()), -1, 0) != 1) {
    return Fail(OpenSslError("x509: invalid common name"));
  }
  // The request copies the subject and does not take `key` over, so both stay with their owners.
  if (X509_REQ_set_subject_name(request.get(), subject.get()) != 1 ||
      X509_REQ_set_pubkey(request.get(), key.Native()) != 1) {
    return Fail(OpenSslError("x509: creating the certificate request failed"));
  }

  ExtensionStackPtr extensions(sk_X509_EXTENSION_new_null());
  if (!extensions) return Fail(OpenSslError("x509: creating the certificate request failed"));
  // Takes the extension by value: after a failed push the parameter frees it, after a successful
  // one the stack owns it.
  const auto push = [&](X509ExtensionPtr extension) {
    if (sk_X509_EXTENSION_push(extensions.get(), extension.get()) == 0) return false;
    extension.release();
    return true;
  };
  if (!names.empty() || !emails.empty()) {
    auto san = SubjectAltName(names, emails);
    if (!san) return Fail(std::move(san.error()));
    if (!push(std::move(*san))) return Fail(OpenSslError("x509: adding an extension failed"));
  }
  if (must_staple) {
    auto feature = MustStaple();
    if (!feature) return Fail(std::move(feature.error()));
    if (!push(std::move(*feature))) return Fail(OpenSslError("x509: adding an extension failed"));
  }
  // A request without extensions carries no extension request attribute at all.
  if (sk_X509_EXTENSION_num(extensions.get()) > 0 &&
      X509_REQ_add_extensions(request.get(), extensions.get()) != 1) {
    return Fail(OpenSslError("x509: adding the extensions failed"));
  }

  // Ed25519 hashes internally and takes no separate digest.
  const EVP_MD* digest = EVP_PKEY_is_a(key.Native(), "ED25519") == 1 ? nullptr : EVP_sha256();
  // Nothing in the request may change after this call, or the signature would no longer match.
  // Success is the signature's size, so zero or less is the failure.
  if (X509_REQ_sign(request.get(), key.Native(), digest) <= 0) {
    return Fail(OpenSslError("x509: signing the certificate request failed"));
  }
  unsigned char* der = nullptr;
  // Allocates the buffer because `der` is null; the bytes are copied into the string before it is
  // freed.
  const int size = i2d_X509_REQ(request.get(), &der);
  if (size <= 0) return Fail(OpenSslError("x509: encoding the certificate request failed"));
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return out;
}

}  // namespace quillon::crypto

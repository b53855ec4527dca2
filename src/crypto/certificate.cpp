/*
 * Reads X.509 certificates and answers questions about their names, dates and digest. PEM text is
 * cut into blocks whose DER bytes go to d2i_X509, and a Certificate converts OpenSSL's values into
 * strings and UTC times on each call. ParseValidity takes a second path that walks the DER by hand
 * to the two dates; both paths meet in ToTime and CheckValidity. Where a failed OpenSSL call is
 * not reported through OpenSslError, the error queue is cleared so that its entries are not left
 * for an unrelated later call.
 */
#include "crypto/certificate.h"

#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>

#include "crypto/openssl_ptr.h"
#include "crypto/pem.h"

namespace quillon::crypto {
namespace {

using core::Fail;

// A null or unreadable time becomes 1970-01-01 00:00:00 UTC instead of an error; as the end of a
// validity window that reads as expired.
core::Time ToTime(const ASN1_TIME* asn1) {
  std::tm tm{};
  if (asn1 == nullptr || ASN1_TIME_to_tm(asn1, &tm) != 1) {
    ERR_clear_error();
    return core::Time::Utc(core::SysNanos{});
  }
  // std::tm counts years from 1900 and months from 0: 126 and 2 mean March 2026.
  const std::chrono::year_month_day date{std::chrono::year(tm.tm_year + 1900),
                                         std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                         std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
  // The sum stays in whole seconds, which can hold the year 9999; only the clamped value is turned
  // into nanoseconds.
  const auto at = std::chrono::sys_days(date) + std::chrono::hours(tm.tm_hour) +
                  std::chrono::minutes(tm.tm_min) + std::chrono::seconds(tm.tm_sec);
  // Nanoseconds since 1970 reach only the years 1677 to 2262, certificate times the years 0 to
  // 9999 (99991231235959Z is the standard "never expires"): times outside are clamped to the
  // nearest whole second inside, as converting them would overflow.
  using std::chrono::seconds;
  constexpr auto kLatest = std::chrono::floor<seconds>(core::SysNanos::max());
  constexpr auto kEarliest = std::chrono::ceil<seconds>(core::SysNanos::min());
  return core::Time::Utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::clamp<std::chrono::sys_seconds>(at, kEarliest, kLatest)));
}

GeneralNamesPtr SubjectAltNames(X509* x509) {
  // The result is a decoded copy that the caller owns. It is null when the extension is missing,
  // occurs more than once or cannot be decoded, and the callers answer each of these with an empty
  // list.
  GeneralNamesPtr general(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x509, NID_subject_alt_name, nullptr, nullptr)));
  ERR_clear_error();  // a missing extension is not an error
  return general;
}

std::string CommonName(const X509_NAME* name) {
  // With several common names the last one counts, as in most X.509 libraries.
  int last = -1;
  // Each search begins after the index it is given, so -1 includes the first entry. The negative
  // result that ends the loop is never stored in `last`.
  for (int i = -1; (i = X509_NAME_get_index_by_NID(name, NID_commonName, i)) >= 0;) last = i;
  if (last < 0) return "";
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, last));
  unsigned char* utf8 = nullptr;
  // Converts from whatever string type the certificate uses into a newly allocated buffer, which
  // is copied by its length and then freed.
  const int size = ASN1_STRING_to_UTF8(&utf8, value);
  if (size < 0) {
    ERR_clear_error();
    return "";
  }
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(size));
  OPENSSL_free(utf8);
  return text;
}

// One DER element: its tag, class and content.
struct Element {
  int tag = 0;
  int tag_class = 0;
  const unsigned char* content = nullptr;
  const unsigned char* end = nullptr;  // of the content
};

// The element that starts at `p` and ends before `end`, in definite-length form.
std::optional<Element> ReadElement(const unsigned char* p, const unsigned char* end) {
  if (p >= end) return std::nullopt;
  Element element;
  long length = 0;
  // Moves `p` past the header to the content. Bit 0x80 of the result reports a bad header or a
  // length reaching beyond `end`, bit 0x01 the indefinite form, so once the check has passed the
  // content is known to lie within the input.
  const int flags = ASN1_get_object(&p, &length, &element.tag, &element.tag_class, end - p);
  if ((flags & 0x80) != 0 || (flags & 1) != 0) {  // malformed, or of indefinite length
    ERR_clear_error();
    return std::nullopt;
  }
  element.content = p;
  element.end = p + length;
  return element;
}

// The element at `p` when it has this universal tag.
std::optional<Element> ReadUniversal(const unsigned char* p, const unsigned char* end, int tag) {
  auto element = ReadElement(p, end);
  if (!element || element->tag != tag || element->tag_class != V_ASN1_UNIVERSAL) {
    return std::nullopt;
  }
  return element;
}

// The validity of a DER certificate: Certificate is SEQUENCE { tbsCertificate SEQUENCE {
// [0] version OPTIONAL, serialNumber INTEGER, signature SEQUENCE, issuer SEQUENCE, validity
// SEQUENCE { notBefore Time, notAfter Time }, ... }, ... }.
std::optional<Validity> ReadValidity(std::string_view der) {
  const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = begin + der.size();
  const auto certificate = ReadUniversal(begin, end, V_ASN1_SEQUENCE);
  // The outer SEQUENCE has to fill the input exactly, so trailing bytes are refused here as they
  // are in ParseCertificateDer.
  if (!certificate || certificate->end != end) return std::nullopt;
  const auto tbs = ReadUniversal(certificate->content, end, V_ASN1_SEQUENCE);
  if (!tbs) return std::nullopt;
  const unsigned char* p = tbs->content;
  // Version 1 certificates omit this field. Only a context tag [0] is stepped over; otherwise `p`
  // stays where it is and the same element is read as the serial number.
  if (const auto version = ReadElement(p, tbs->end);
      version && version->tag == 0 && version->tag_class == V_ASN1_CONTEXT_SPECIFIC) {
    p = version->end;
  }
  // Serial number, signature algorithm and issuer are skipped by tag and length alone, without a
  // look at their contents.
  for (const int tag : {V_ASN1_INTEGER, V_ASN1_SEQUENCE, V_ASN1_SEQUENCE}) {
    const auto skipped = ReadUniversal(p, tbs->end, tag);
    if (!skipped) return std::nullopt;
    p = skipped->end;
  }
  const auto validity = ReadUniversal(p, tbs->end, V_ASN1_SEQUENCE);
  if (!validity) return std::nullopt;
  p = validity->content;
  Asn1TimePtr times[2];
  for (Asn1TimePtr& time : times) {
    // Advances `p` past the time it reads, so the second round starts at notAfter. Either ASN.1
    // form, UTCTime or GeneralizedTime, is accepted.
    time.reset(d2i_ASN1_TIME(nullptr, &p, validity->end - p));
    if (!time || p > validity->end) {
      ERR_clear_error();
      return std::nullopt;
    }
  }
  return Validity{ToTime(times[0].get()), ToTime(times[1].get())};
}

}  // namespace

// The deleter travels with the shared pointer, so the last copy to go frees the object with
// X509_free.
Certificate::Certificate(X509* x509) : x509_(x509, X509_free) {}

core::Time Certificate::NotBefore() const { return ToTime(X509_get0_notBefore(x509_.get())); }

core::Time Certificate::NotAfter() const { return ToTime(X509_get0_notAfter(x509_.get())); }

std::vector<std::string> Certificate::DnsNames() const {
  std::vector<std::string> names;
  const GeneralNamesPtr general = SubjectAltNames(x509_.get());
  if (!general) return names;
  for (int i = 0; i < sk_GENERAL_NAME_num(general.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(general.get(), i);
    if (name->type != GEN_DNS) continue;
    const ASN1_IA5STRING* dns = name->d.dNSName;
    // ASN.1 strings carry a length and need not end in a zero byte, so the name is copied by
    // length.
    names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                       static_cast<std::size_t>(ASN1_STRING_length(dns)));
  }
  return names;
}

std::vector<std::string> Certificate::IpAddresses() const {
  std::vector<std::string> addresses;
  const GeneralNamesPtr general = SubjectAltNames(x509_.get());
  if (!general) return addresses;
  for (int i = 0; i < sk_GENERAL_NAME_num(general.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(general.get(), i);
    if (name->type != GEN_IPADD) continue;
    const ASN1_OCTET_STRING* ip = name->d.iPAddress;
    const int length = ASN1_STRING_length(ip);
    if (length != 4 && length != 16) continue;  // not an address (a name constraint's mask)
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), text, sizeof text) !=
        nullptr) {
      addresses.emplace_back(text);
    }
  }
  return addresses;
}

std::string Certificate::SubjectCommonName() const {
  return CommonName(X509_get_subject_name(x509_.get()));
}

std::string Certificate::IssuerCommonName() const {
  return CommonName(X509_get_issuer_name(x509_.get()));
}

std::string Certificate::Der() const {
  unsigned char* buffer = nullptr;
  // Given a null buffer, i2d_X509 allocates one of the right size, which has to be released with
  // OPENSSL_free.
  const int size = i2d_X509(x509_.get(), &buffer);
  if (size <= 0) {
    ERR_clear_error();
    return {};
  }
  std::string der(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
  OPENSSL_free(buffer);
  return der;
}

core::Result<Certificate> ParseCertificateDer(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x509) return Fail(OpenSslError("x509: malformed certificate"));
  // d2i_X509 has moved `p` to the end of what it parsed, so any other position than the end of
  // `der` means extra bytes.
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return Fail("x509: trailing data");
  }
  // The constructor takes ownership, hence release(): keeping the pointer in `x509` as well would
  // free it twice.
  return Certificate(x509.release());
}

core::Result<Certificate> ParseCertificate(std::string_view pem) {
  const auto block = FirstPemBlock(pem);
  if (!block) return Fail("无法解析证书 PEM");
  return ParseCertificateDer(block->bytes);
}

core::Result<std::vector<Certificate>> ParsePemBundle(std::string_view pem) {
  std::vector<Certificate> certificates;
  // `pem` is this function's own copy of the view. Nothing else in the loop changes it, so both
  // progress and the end of the loop rest on NextPemBlock moving it forward.
  while (auto block = NextPemBlock(pem)) {
    if (block->type != "CERTIFICATE") continue;
    auto certificate = ParseCertificateDer(block->bytes);
    if (!certificate) return Fail(std::move(certificate.error()));
    certificates.push_back(std::move(*certificate));
  }
  if (certificates.empty()) return Fail("no certificates were found while parsing the bundle");
  return certificates;
}

core::Result<Validity> ParseValidity(std::string_view pem) {
  const auto block = FirstPemBlock(pem);
  if (!block) return Fail("无法解析证书 PEM");
  auto validity = ReadValidity(block->bytes);
  if (!validity) return Fail("x509: malformed certificate");
  return *validity;
}

// Both ends belong to the window: a clock exactly at not_before or not_after passes, and one tick
// past not_after fails. An end in the year 9999 was clamped by ToTime to 2262, so it compares as
// far in the future and is only printed with the earlier date.
core::Status CheckValidity(const Validity& validity) {
  const auto now = std::chrono::system_clock::now();
  if (now < validity.not_before.Sys()) {
    return Fail("证书尚未生效，有效期开始于: " + validity.not_before.String());
  }
  if (now > validity.not_after.Sys()) {
    return Fail("证书已过期，有效期截止到: " + validity.not_after.String());
  }
  return {};
}

core::Status CheckCertificateExpiration(const Certificate& certificate) {
  return CheckValidity({certificate.NotBefore(), certificate.NotAfter()});
}

core::Result<std::string> GetSHA256(std::string_view pem) {
  const auto block = FirstPemBlock(pem);
  if (!block) return Fail("无法解析证书 PEM");
  auto certificate = ParseCertificateDer(block->bytes);
  if (!certificate) {
    // The text is built first because it reads the error that the next line moves into the
    // wrapper.
    std::string message = "解析证书失败: " + certificate.error().Message();
    return Fail(core::Error::Wrap(std::move(message), std::move(certificate.error())));
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The digest covers the block's bytes as they came, not a re-encoding; the parse above only
  // serves to refuse a block that is not a certificate.
  SHA256(reinterpret_cast<const unsigned char*>(block->bytes.data()), block->bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * SHA256_DIGEST_LENGTH);
  for (const unsigned char b : digest) {
    // High half first: 0xA5 becomes "a5".
    hex += kHex[b >> 4];
    hex += kHex[b & 0x0F];
  }
  return hex;
}

}  // namespace quillon::crypto

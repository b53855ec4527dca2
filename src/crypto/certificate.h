// X.509 certificates read from PEM, their validity window and fingerprint.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/time.h"

namespace quillon::crypto {

// An immutable certificate; copies share the underlying X509 object.
class Certificate {
 public:
  // Takes ownership of `x509` (not null).
  explicit Certificate(X509* x509);

  core::Time NotBefore() const;  // in UTC
  core::Time NotAfter() const;   // in UTC
  // The DNS names of the subjectAltName extension, in certificate order.
  std::vector<std::string> DnsNames() const;
  // The IP addresses of the subjectAltName extension in text form ("192.0.2.1", "2001:db8::1"),
  // in certificate order.
  std::vector<std::string> IpAddresses() const;
  // The last common name of the subject or issuer, as UTF-8; empty when there is none.
  std::string SubjectCommonName() const;
  std::string IssuerCommonName() const;
  std::string Der() const;
  X509* Native() const { return x509_.get(); }

 private:
  std::shared_ptr<X509> x509_;
};

// The certificate in the first PEM block of `pem`, whatever the block's label.
core::Result<Certificate> ParseCertificate(std::string_view pem);

// The certificate in DER form; trailing bytes are refused.
core::Result<Certificate> ParseCertificateDer(std::string_view der);

// Every "CERTIFICATE" block of `pem` in order; blocks of other labels are skipped. The first
// certificate that does not parse makes the error, and so does a text without any.
core::Result<std::vector<Certificate>> ParsePemBundle(std::string_view pem);

// An error when the current time is outside the certificate's validity window.
core::Status CheckCertificateExpiration(const Certificate& certificate);

struct Validity {
  core::Time not_before;  // in UTC
  core::Time not_after;
};

// The validity window of the certificate in the first PEM block of `pem`, whatever the block's
// label, read from its DER without decoding the rest: OpenSSL 3 decodes the public key of every
// certificate it parses, which is most of what a check of the dates of a stored certificate
// costs. Only the structure up to the validity is checked.
core::Result<Validity> ParseValidity(std::string_view pem);

// An error when the current time is outside the window (the texts of CheckCertificateExpiration).
core::Status CheckValidity(const Validity& validity);

// The SHA-256 digest of the DER bytes of the first certificate in `pem`, as 64 lower-case hex
// digits.
core::Result<std::string> GetSHA256(std::string_view pem);

}  // namespace quillon::crypto

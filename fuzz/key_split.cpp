// The certificate text an ACME server or the certificate service returns may carry the private
// key; it is split into key and certificates and both halves are read, as issuance does.
#include "crypto/key_split.h"

#include <string>

#include "check.h"
#include "crypto/certificate.h"
#include "crypto/private_key.h"

namespace {

void UseCertificate(const quillon::crypto::Certificate& certificate) {
  (void)certificate.NotBefore();
  (void)certificate.NotAfter();
  (void)certificate.DnsNames();
  (void)certificate.IpAddresses();
  (void)certificate.SubjectCommonName();
  (void)certificate.IssuerCommonName();
  (void)quillon::crypto::CheckCertificateExpiration(certificate);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillon::crypto;
  const std::string_view content = quillon::fuzz::AsText(data, size);
  const auto [key, cert] = SplitKeyAndCertificate(content);

  FUZZ_CHECK(key.find('\r') == std::string::npos);
  FUZZ_CHECK(cert.find('\r') == std::string::npos);
  FUZZ_CHECK(key.size() + cert.size() <= content.size());
  std::string without_returns(content);
  std::erase(without_returns, '\r');
  if (without_returns.find("PRIVATE") == std::string::npos) {
    FUZZ_CHECK(cert == without_returns);
    FUZZ_CHECK(key.empty());
  } else {
    for (const std::string* half : {&key, &cert}) {
      FUZZ_CHECK(half->empty() || (half->front() != '\n' && half->back() != '\n'));
    }
  }

  auto leaf = ParseCertificate(cert);
  if (leaf) UseCertificate(*leaf);
  auto private_key = ParsePrivateKey(key);
  if (private_key) {
    (void)private_key->IsRsa();
    (void)private_key->IsEc();
    (void)private_key->CurveName();
    if (leaf) (void)private_key->MatchesCertificate(*leaf);
  }
  if (auto bundle = ParsePemBundle(cert)) {
    FUZZ_CHECK(!bundle->empty());
    for (const auto& certificate : *bundle) UseCertificate(certificate);
  }
  if (auto digest = GetSHA256(cert)) FUZZ_CHECK(digest->size() == 64);
  return 0;
}

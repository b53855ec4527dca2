// PEM texts from outside (certificates, keys, issuer chains): every block is found, decoded and
// read as a certificate or a key.
#include "crypto/pem.h"

#include <string>

#include "check.h"
#include "crypto/certificate.h"
#include "crypto/private_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillon::crypto;
  const std::string_view text = quillon::fuzz::AsText(data, size);

  const auto first = FirstPemBlock(text);
  std::string_view rest = text;
  bool is_first = true;
  while (auto block = NextPemBlock(rest)) {
    if (is_first) {
      FUZZ_CHECK(first && first->type == block->type && first->bytes == block->bytes);
      is_first = false;
    }
    // Writing a block and reading it back gives the same block.
    const std::string encoded = EncodePem(block->type, block->bytes);
    const auto again = FirstPemBlock(encoded);
    FUZZ_CHECK(again && again->type == block->type && again->bytes == block->bytes);

    if (auto certificate = ParseCertificateDer(block->bytes)) {
      (void)certificate->DnsNames();
      (void)certificate->IpAddresses();
      (void)certificate->SubjectCommonName();
      (void)certificate->IssuerCommonName();
      FUZZ_CHECK(!certificate->Der().empty());
    }
  }
  FUZZ_CHECK(rest.empty());
  if (is_first) FUZZ_CHECK(!first);

  (void)ParseCertificate(text);
  (void)ParsePemBundle(text);
  if (auto key = ParsePrivateKey(text)) (void)key->CurveName();
  return 0;
}

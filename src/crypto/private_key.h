// Private keys read from PEM: PKCS #1 RSA, SEC 1 EC or PKCS #8 of any supported algorithm.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "crypto/certificate.h"

namespace quillon::crypto {

// An immutable private key; copies share the underlying EVP_PKEY.
class PrivateKey {
 public:
  // Takes ownership of `pkey` (not null).
  explicit PrivateKey(EVP_PKEY* pkey);

  // True when the certificate carries this key's public half.
  bool MatchesCertificate(const Certificate& certificate) const;
  EVP_PKEY* Native() const { return pkey_.get(); }

  bool IsRsa() const;
  bool IsEc() const;
  // "P-256", "P-384" or "P-521" for a key on that curve; empty for any other key.
  std::string CurveName() const;

 private:
  std::shared_ptr<EVP_PKEY> pkey_;
};

// The key in the first PEM block of `pem`, whatever the block's label.
core::Result<PrivateKey> ParsePrivateKey(std::string_view pem);

}  // namespace quillon::crypto

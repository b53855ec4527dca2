// Keys and self-signed certificates made on the spot for tests.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "crypto/openssl_ptr.h"

namespace quillon::testing {

crypto::EvpPkeyPtr MakeRsaKey(unsigned bits = 1024);
crypto::EvpPkeyPtr MakeEcKey(const char* curve = "P-256");
crypto::EvpPkeyPtr MakeEd25519Key();

enum class KeyForm {
  kTypeSpecific,  // "RSA PRIVATE KEY" (PKCS #1) or "EC PRIVATE KEY" (SEC 1)
  kPkcs8,         // "PRIVATE KEY"
};
std::string KeyPem(EVP_PKEY* key, KeyForm form);

struct CertOptions {
  std::chrono::system_clock::time_point not_before =
      std::chrono::system_clock::now() - std::chrono::hours(1);
  std::chrono::system_clock::time_point not_after =
      std::chrono::system_clock::now() + std::chrono::hours(24 * 90);
  std::vector<std::string> dns_names = {"example.test"};
  std::string common_name = "example.test";
  // An ASN.1 time such as "99991231235959Z" that replaces not_after: it reaches years that a
  // time_point cannot hold.
  std::string not_after_text{};
};

// A certificate for `key`, signed by itself, as PEM.
std::string MakeCertificatePem(EVP_PKEY* key, const CertOptions& options = {});

}  // namespace quillon::testing

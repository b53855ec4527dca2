// Generating private keys and writing them out.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "crypto/private_key.h"

namespace quillon::crypto {

// What a key type stands for: an RSA key of `rsa_bits` bits or an EC key on `curve`.
struct KeySpec {
  bool rsa = false;
  unsigned rsa_bits = 0;
  std::string curve;  // "P-256" or "P-384" for EC
};

// The algorithm and size behind "2048", "3072", "4096", "8192", "P256" or "P384"; any other type:
// "invalid KeyType: <type>".
core::Result<KeySpec> KeySpecFor(std::string_view key_type);

// A new key of `key_type`: "2048", "3072", "4096", "8192" (RSA of that many bits), "P256" or
// "P384" (ECDSA). Any other type: "invalid KeyType: <type>".
core::Result<PrivateKey> GeneratePrivateKey(std::string_view key_type);

// PEM of an RSA key as "RSA PRIVATE KEY" (PKCS #1) or of an EC key as "EC PRIVATE KEY" (SEC 1,
// with the curve and the public point). Other kinds of key are refused.
core::Result<std::string> PemEncodePrivateKey(const PrivateKey& key);

// The key as unencrypted PKCS #8 DER (PrivateKeyInfo), for any supported kind of key.
core::Result<std::string> Pkcs8Der(const PrivateKey& key);

}  // namespace quillon::crypto

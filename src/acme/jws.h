// The request signer: a JWS over each payload with the account key (RFC 7515), and the HS256
// external account binding.
#pragma once

#include <string>
#include <string_view>

#include "acme/nonce.h"
#include "core/result.h"
#include "crypto/jose.h"
#include "crypto/private_key.h"

namespace quillon::acme {

class Jws {
 public:
  Jws(crypto::PrivateKey key, std::string kid, NonceManager& nonces)
      : key_(std::move(key)), kid_(std::move(kid)), nonces_(nonces) {}

  // Protected header: "alg" from the key, "nonce" taken now, "url", and "kid" once the account
  // URL is known, else the public key as "jwk".
  core::Result<crypto::FlattenedJws> SignContent(const std::string& url,
                                                 std::string_view payload) const;

  // The external account binding: the account's public JWK signed with HS256 under `eab_kid`.
  core::Result<crypto::FlattenedJws> SignEabContent(const std::string& new_account_url,
                                                    const std::string& eab_kid,
                                                    std::string_view mac_key) const;

  // token "." base64url(SHA-256 JWK thumbprint of the account key).
  core::Result<std::string> GetKeyAuthorization(std::string_view token) const;

  // Set once, right after the account is created or found, before any parallel work.
  void SetKid(std::string kid) { kid_ = std::move(kid); }
  const std::string& kid() const { return kid_; }
  const crypto::PrivateKey& key() const { return key_; }

 private:
  crypto::PrivateKey key_;
  std::string kid_;
  NonceManager& nonces_;
};

}  // namespace quillon::acme

/*
 * Builds the signed bodies of ACME requests from the account key. SignContent draws a replay nonce
 * from the shared NonceManager for each signature, whereas the account binding and the key
 * authorization need no nonce and make no request. The key ID decides how the server is told which
 * key signed, so SetKid changes the header of later requests.
 */
#include "acme/jws.h"

#include "core/format.h"
#include "crypto/encoding.h"

namespace quillon::acme {

core::Result<crypto::FlattenedJws> Jws::SignContent(const std::string& url,
                                                    std::string_view payload) const {
  auto alg = crypto::JwsAlgorithm(key_);
  if (!alg) return core::Fail(core::Errorf("failed to create jose signer: %w", alg.error()));
  core::Json header = {{"alg", *alg}, {"url", url}};
  if (!kid_.empty()) {
    header["kid"] = kid_;
  } else {
    auto jwk = crypto::PublicJwk(key_);
    if (!jwk) return core::Fail(core::Errorf("failed to create jose signer: %w", jwk.error()));
    header["jwk"] = std::move(*jwk);
  }
  // Taken after the key steps, so a key that cannot be used does not cost a nonce. This call may
  // send a HEAD request when the pool is empty.
  auto nonce = nonces_.Nonce();
  if (!nonce) return core::Fail(core::Errorf("failed to sign content: %w", nonce.error()));
  header["nonce"] = std::move(*nonce);
  auto signed_jws = crypto::SignJws(key_, header, payload);
  if (!signed_jws) {
    return core::Fail(core::Errorf("failed to sign content: %w", signed_jws.error()));
  }
  return signed_jws;
}

core::Result<crypto::FlattenedJws> Jws::SignEabContent(const std::string& new_account_url,
                                                       const std::string& eab_kid,
                                                       std::string_view mac_key) const {
  auto jwk = crypto::PublicJwk(key_);
  if (!jwk) return core::Fail(core::Errorf("acme: error encoding eab jwk key: %w", jwk.error()));
  const core::Json header = {{"alg", "HS256"}, {"kid", eab_kid}, {"url", new_account_url}};
  // The payload is the account's public key, and the MAC key signs it, which ties the new account
  // to the external one.
  return crypto::SignJwsHs256(mac_key, header, core::ToJson(*jwk));
}

core::Result<std::string> Jws::GetKeyAuthorization(std::string_view token) const {
  auto thumbprint = crypto::JwkThumbprint(key_);
  if (!thumbprint) return core::Fail(thumbprint.error());
  return std::string(token) + "." + crypto::Base64UrlEncode(*thumbprint);
}

}  // namespace quillon::acme

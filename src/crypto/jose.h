// JSON Web Keys (RFC 7517), their thumbprints (RFC 7638) and flattened JWS signing (RFC 7515).
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "crypto/private_key.h"

namespace quillon::crypto {

// The public half of `key` as a JWK holding only the members a thumbprint uses: EC
// {"crv","kty":"EC","x","y"} with coordinates of the curve's full length, RSA {"e","kty":"RSA","n"}
// or Ed25519 {"crv":"Ed25519","kty":"OKP","x"}. Other keys: "unsupported key type".
core::Result<core::Json> PublicJwk(const PrivateKey& key);

// The raw SHA-256 digest of the key's canonical JWK (required members in lexicographic order,
// no white space).
core::Result<std::string> JwkThumbprint(const PrivateKey& key);

// "ES256" for a P-256 key, "ES384" for P-384, "RS256" for any RSA key; "unsupported key type"
// for the rest.
core::Result<std::string> JwsAlgorithm(const PrivateKey& key);

// The JWS signature of `signing_input` made with `key`: RSASSA-PKCS1-v1_5 with SHA-256 for RSA,
// ECDSA in its fixed-length R||S form with the curve's hash (SHA-256, -384, -512 for P-256, P-384,
// P-521), Ed25519 for Ed25519 keys.
core::Result<std::string> JwsSignature(const PrivateKey& key, std::string_view signing_input);

struct FlattenedJws {
  std::string protected_b64;
  std::string payload_b64;
  std::string signature_b64;

  // {"payload":"...","protected":"...","signature":"..."}
  std::string Serialize() const;
};

// Signs base64url(protected_header as JSON) "." base64url(payload). The caller puts "alg" and the
// other members into the header. An empty payload gives an empty payload_b64 (POST-as-GET).
core::Result<FlattenedJws> SignJws(const PrivateKey& key, const core::Json& protected_header,
                                   std::string_view payload);

// The same with HMAC-SHA256 under `mac_key` (the header's "alg" being "HS256").
FlattenedJws SignJwsHs256(std::string_view mac_key, const core::Json& protected_header,
                          std::string_view payload);

}  // namespace quillon::crypto

// Baidu AI Cloud request signatures (bce-auth-v1), shared by every BCE service (DNS, CDN, ...):
//
//   Authorization: bce-auth-v1/<AK>/<timestamp>/<expiration>/<signed headers>/<signature>
//
// The signing key is the lower-case hex of HMAC-SHA256(SK, auth string prefix), and it is that
// hex text, not the raw digest, that keys the signature over the canonical request.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/signing.h"

namespace quillon::cloud::baidu {

// How long a signature stays valid, in seconds (the vendor's own clients use the same).
inline constexpr int kDefaultExpirationSeconds = 1800;

struct SignedRequest {
  std::string method = "GET";
  std::string path = "/";  // decoded; encoded with "/" kept for the canonical URI
  Params query{};          // an "authorization" parameter is never signed
  // The request's headers, names in any case.
  HeaderFields headers{};
  // The names of the headers to sign. Empty: the service's default set (host, content-length,
  // content-type, content-md5 and every x-bce-* header), and an empty list in the auth string.
  std::vector<std::string> signed_headers{};
};

// "bce-auth-v1/<AK>/<timestamp>/<expiration>"; the timestamp as "2015-04-27T08:23:49Z".
std::string AuthStringPrefix(std::string_view access_key_id, std::string_view timestamp,
                             int expiration_seconds);

// Method, canonical URI, canonical query and canonical headers ("name:value", both encoded,
// sorted), one per line, with no line after the headers.
std::string CanonicalRequest(const SignedRequest& request);

// Hex HMAC-SHA256(secret, auth string prefix).
std::string SigningKey(std::string_view secret_access_key, std::string_view auth_string_prefix);

// Hex HMAC-SHA256 keyed with the signing key's hex text.
std::string Signature(std::string_view signing_key, std::string_view canonical_request);

// The whole Authorization header value.
std::string Authorization(std::string_view access_key_id, std::string_view secret_access_key,
                          std::string_view timestamp, int expiration_seconds,
                          const SignedRequest& request);

}  // namespace quillon::cloud::baidu

// Tencent Cloud API 3.0 request signature, TC3-HMAC-SHA256:
//
//   Authorization: TC3-HMAC-SHA256 Credential=<SecretId>/<date>/<service>/tc3_request,
//                  SignedHeaders=content-type;host;x-tc-action, Signature=<hex>
//
// The date is the UTC day of X-TC-Timestamp (never the local day); the signing key is derived
// from "TC3" + SecretKey through the date, the service and "tc3_request".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/signing.h"

namespace quillon::cloud::tencent {

inline constexpr char kTc3Algorithm[] = "TC3-HMAC-SHA256";

struct Tc3Request {
  std::string method = "POST";
  std::string canonical_uri = "/";
  std::string canonical_query{};  // "" for POST; the RFC 3986-encoded query for GET
  // The headers that are signed, at least content-type and host. Names and values are
  // lower-cased and trimmed when signed; content-type must be the one sent, byte for byte.
  HeaderFields headers{};
  std::string payload{};  // the body as sent ("" for GET)
};

// Method, URI, query, "name:value\n" header lines, signed header names and hex SHA-256 of the
// payload, one per line.
std::string Tc3CanonicalRequest(const Tc3Request& request);

// "<YYYY-MM-DD>/<service>/tc3_request", the date being the UTC day of `timestamp`.
std::string Tc3CredentialScope(int64_t timestamp, std::string_view service);

// "TC3-HMAC-SHA256\n<timestamp>\n<scope>\n" + hex SHA-256 of the canonical request.
std::string Tc3StringToSign(int64_t timestamp, std::string_view service,
                            std::string_view canonical_request);

// Hex HMAC-SHA256 of the string to sign under the key derived for that day and service.
std::string Tc3Signature(std::string_view secret_key, int64_t timestamp, std::string_view service,
                         std::string_view string_to_sign);

// The whole Authorization header value (", " between its parts).
std::string Tc3Authorization(std::string_view secret_id, std::string_view secret_key,
                             std::string_view service, int64_t timestamp,
                             const Tc3Request& request);

}  // namespace quillon::cloud::tencent

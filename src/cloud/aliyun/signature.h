// Alibaba Cloud request signatures for the RPC-style OpenAPI (Alidns, CDN, DCDN, ESA, WAF).
//
// V3 (ACS3-HMAC-SHA256) is what the client sends: it is the vendor's recommended scheme, every
// RPC product accepts it, and it signs the headers and the body hash as well as the parameters.
// V2 (HMAC-SHA1 over the parameters) is kept for the products that still document only it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/signing.h"

namespace quillon::cloud::aliyun {

// ---- V2: "Signature" parameter, HMAC-SHA1 keyed with "<secret>&" ----

// "<METHOD>&%2F&<percent-encoded canonical query>"; `params` are all request parameters except
// Signature, common ones included.
std::string V2StringToSign(std::string_view method, const Params& params);

// Base64 of HMAC-SHA1(secret + "&", string_to_sign).
std::string V2Signature(std::string_view access_key_secret, std::string_view string_to_sign);

// ---- V3: "Authorization: ACS3-HMAC-SHA256 Credential=...,SignedHeaders=...,Signature=..." ----

inline constexpr char kV3Algorithm[] = "ACS3-HMAC-SHA256";

struct V3Request {
  std::string method = "POST";
  std::string canonical_uri = "/";  // "/" for RPC APIs
  Params query{};
  // Every header that is signed: host, content-type when there is one, and all x-acs-* headers.
  // Names in any case; values are trimmed when signed.
  HeaderFields headers{};
  std::string hashed_payload{};  // hex SHA-256 of the body (equal to x-acs-content-sha256)
};

// "name1;name2;..." of the request's headers, lower case and sorted.
std::string V3SignedHeaders(const V3Request& request);

// Method, URI, canonical query, "name:value\n" header lines, signed header names and payload hash,
// one per line.
std::string V3CanonicalRequest(const V3Request& request);

// "ACS3-HMAC-SHA256\n" + hex SHA-256 of the canonical request.
std::string V3StringToSign(std::string_view canonical_request);

// Hex HMAC-SHA256(secret, string_to_sign): no key derivation, no "&".
std::string V3Signature(std::string_view access_key_secret, std::string_view string_to_sign);

// The whole Authorization header value (no blanks after the commas).
std::string V3Authorization(std::string_view access_key_id, std::string_view access_key_secret,
                            const V3Request& request);

}  // namespace quillon::cloud::aliyun

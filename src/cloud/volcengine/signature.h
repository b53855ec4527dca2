// Volcengine OpenAPI request signatures (HMAC-SHA256, a SigV4-like scheme):
//
//   Authorization: HMAC-SHA256 Credential=<AK>/<YYYYMMDD>/<region>/<service>/request,
//                  SignedHeaders=<a;b>, Signature=<hex>
//
// Unlike AWS the secret keys the date HMAC as it is (no prefix, no base64 decoding), and the
// credential scope ends in "request".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/signing.h"

namespace quillon::cloud::volcengine {

inline constexpr char kAlgorithm[] = "HMAC-SHA256";

struct SignedRequest {
  std::string method = "POST";
  std::string path = "/";  // canonical URI, "/" for the OpenAPI
  Params query{};          // Action and Version among them
  // Every header that is signed (host and x-date at least); names in any case, values trimmed.
  HeaderFields headers{};
  std::string hashed_payload{};  // hex SHA-256 of the body
};

// "HMAC-SHA256 Credential=..." needs these besides the request.
struct Credential {
  std::string access_key_id{};
  std::string secret_access_key{};
  std::string region{};   // "cn-north-1"
  std::string service{};  // "dns"
};

// "name1;name2" of the request's headers, lower case and sorted.
std::string SignedHeaders(const SignedRequest& request);

// Method, path, canonical query, "name:value\n" header lines, signed header names and payload
// hash, one per line.
std::string CanonicalRequest(const SignedRequest& request);

// "<YYYYMMDD>/<region>/<service>/request".
std::string CredentialScope(std::string_view date, std::string_view region,
                            std::string_view service);

// "HMAC-SHA256\n<x_date>\n<scope>\n" + hex SHA-256 of the canonical request.
std::string StringToSign(std::string_view x_date, std::string_view scope,
                         std::string_view canonical_request);

// The raw key: HMAC chain of the date, region, service and "request", keyed with the secret.
std::string SigningKey(std::string_view secret_access_key, std::string_view date,
                       std::string_view region, std::string_view service);

// The whole Authorization header value; `x_date` as "20250329T180937Z" (its first eight
// characters are the scope's date).
std::string Authorization(const Credential& credential, std::string_view x_date,
                          const SignedRequest& request);

}  // namespace quillon::cloud::volcengine

// Huawei Cloud's API Gateway AK/SK signature ("SDK-HMAC-SHA256"), which every Huawei Cloud
// service behind the gateway (DNS, CDN, ...) checks:
//
//   Authorization: SDK-HMAC-SHA256 Access=<AK>, SignedHeaders=<a;b;c>, Signature=<hex>
//
// The signature is a hex HMAC-SHA256 keyed with the secret key as it is (no key derivation) over
// the algorithm name, the X-Sdk-Date time and the hash of the canonical request.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/signing.h"

namespace quillon::cloud::huawei {

inline constexpr char kAlgorithm[] = "SDK-HMAC-SHA256";

struct SignedRequest {
  std::string method = "GET";
  std::string path = "/";  // decoded; each segment is encoded when signed
  Params query{};
  // Every header that is signed: host, x-sdk-date (required) and usually content-type. Names in
  // any case; values are trimmed when signed.
  HeaderFields headers{};
  std::string hashed_payload{};  // hex SHA-256 of the body
};

// "20191115T033655Z": the X-Sdk-Date form of a time (UTC, whole seconds).
std::string SdkDate(std::chrono::system_clock::time_point at);

// The path with each segment percent-encoded, as it is sent ("/v2/zones/a b" ->
// "/v2/zones/a%20b"); always begins with "/".
std::string EncodePath(std::string_view path);

// The encoded path with a trailing "/" ("/v2/zones" -> "/v2/zones/").
std::string CanonicalUri(std::string_view path);

// "name1;name2;..." of the request's headers, lower case and sorted.
std::string SignedHeaders(const SignedRequest& request);

// Method, canonical URI, canonical query, "name:value\n" header lines, signed header names and
// payload hash, one per line.
std::string CanonicalRequest(const SignedRequest& request);

// "SDK-HMAC-SHA256\n<sdk_date>\n" + hex SHA-256 of the canonical request.
std::string StringToSign(std::string_view canonical_request, std::string_view sdk_date);

// Hex HMAC-SHA256(secret, string_to_sign).
std::string Signature(std::string_view secret_key, std::string_view string_to_sign);

// The Authorization header value, signed at the time of the request's X-Sdk-Date header.
std::string Authorization(std::string_view access_key, std::string_view secret_key,
                          const SignedRequest& request);

}  // namespace quillon::cloud::huawei

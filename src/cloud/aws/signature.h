// AWS Signature Version 4, the request signature every AWS API checks (Route 53, STS, ...):
//
//   Authorization: AWS4-HMAC-SHA256 Credential=<key id>/<date>/<region>/<service>/aws4_request,
//                  SignedHeaders=host;x-amz-date, Signature=<hex>
//
// The signing key is derived from "AWS4" + secret through the date, the region, the service and
// "aws4_request"; the signature covers the canonical request (method, path, query, the signed
// headers and the hash of the body) and the time of the X-Amz-Date header.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "cloud/signing.h"

namespace quillon::cloud::aws {

inline constexpr char kAlgorithm[] = "AWS4-HMAC-SHA256";

struct Credentials {
  std::string access_key_id{};
  std::string secret_access_key{};
  std::string session_token{};  // temporary credentials only: sent as X-Amz-Security-Token
};

struct SignedRequest {
  std::string method = "GET";
  // The path as it is sent. Its canonical form encodes it once more, as AWS does for every
  // service but S3, so "/a b" signs as "/a%20b" and a sent "%2A" as "%252A".
  std::string path = "/";
  Params query{};  // decoded names and values
  // Every header that is signed: host and x-amz-date at least. Names in any case; values are
  // trimmed and inner runs of blanks folded when signed; repeated names join with ",".
  HeaderFields headers{};
  std::string payload_hash{};  // hex SHA-256 of the body
};

// "20150830T123600Z": the X-Amz-Date form of a time (UTC, whole seconds).
std::string AmzDate(std::chrono::system_clock::time_point at);

// The path with every byte outside A-Z a-z 0-9 - _ . ~ / percent-encoded; "" gives "/".
std::string CanonicalUri(std::string_view path);

// "name1;name2;..." of the request's headers, lower case and sorted.
std::string SignedHeaders(const SignedRequest& request);

// Method, canonical URI, canonical query, "name:value\n" header lines, signed header names and
// payload hash, one per line.
std::string CanonicalRequest(const SignedRequest& request);

// "<date>/<region>/<service>/aws4_request".
std::string CredentialScope(std::string_view date, std::string_view region,
                            std::string_view service);

// "AWS4-HMAC-SHA256\n<amz_date>\n<scope>\n" + hex SHA-256 of the canonical request.
std::string StringToSign(std::string_view amz_date, std::string_view scope,
                         std::string_view canonical_request);

// The raw 32-byte key of one day, region and service.
std::string SigningKey(std::string_view secret_access_key, std::string_view date,
                       std::string_view region, std::string_view service);

// Hex HMAC-SHA256 of the string to sign under the signing key.
std::string Signature(std::string_view signing_key, std::string_view string_to_sign);

// Signs `request` at `at`: adds X-Amz-Date (and X-Amz-Security-Token for temporary credentials)
// to its headers and returns the Authorization header value. The request must carry its Host
// header already.
std::string Sign(SignedRequest& request, const Credentials& credentials, std::string_view region,
                 std::string_view service, std::chrono::system_clock::time_point at);

}  // namespace quillon::cloud::aws

// The OSS request signature, version 1: "Authorization: OSS <AccessKeyId>:<Signature>", where the
// signature is Base64 of HMAC-SHA1 over the method, Content-MD5, Content-Type, Date, the x-oss-*
// headers and the resource (bucket, object and the signed sub-resources of the query). OSS does
// not take the ACS3 signature of the RPC products. Version 1 signs the same way in every region,
// the internal-only zones included, so no region name has to be derived from an endpoint.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "cloud/signing.h"

namespace quillon::cloud::aliyun {

struct OssV1Request {
  std::string method = "GET";
  HeaderFields headers{};  // every header sent; Content-MD5, Content-Type, Date and x-oss-* count
  std::string bucket{};    // empty for service-level requests
  std::string object{};    // the object key, empty for bucket operations
  Params query{};          // the whole query; only the signed sub-resources are signed
};

// True for the query parameters that are part of the signed resource ("acl", "cname", "comp",
// "uploadId", "response-content-type", ...).
bool IsOssSubResource(std::string_view name);

// "/<bucket>/<object>" followed by "?" and the signed sub-resources, sorted, each "name" or
// "name=value" (values as given, not encoded).
std::string OssV1CanonicalResource(const OssV1Request& request);

// The lines that are signed: method, Content-MD5, Content-Type, Date, then "name:value\n" for each
// x-oss-* header (lower case, sorted) and the canonical resource.
std::string OssV1StringToSign(const OssV1Request& request);

// Base64 of HMAC-SHA1(secret, string_to_sign).
std::string OssV1Signature(std::string_view access_key_secret, std::string_view string_to_sign);

// "OSS <id>:<signature>".
std::string OssV1Authorization(std::string_view access_key_id, std::string_view access_key_secret,
                               const OssV1Request& request);

// The Date header's form: "Wed, 28 Dec 2022 10:27:41 GMT".
std::string HttpDate(std::chrono::system_clock::time_point at);

}  // namespace quillon::cloud::aliyun

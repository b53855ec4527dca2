/*
 * Computes the OSS version 1 signature and the date text it covers. OssV1Authorization drives the
 * chain: OssV1StringToSign lays out the method, headers and canonical resource, and OssV1Signature
 * keys an HMAC with the secret over that text. The functions keep no state, so equal input gives
 * an equal signature; the caller must send the same header values and query it passed in here.
 */
#include "cloud/aliyun/oss_signature.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "core/ascii.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::cloud::aliyun {
namespace {

// The sub-resources OSS signs; any other query parameter is left out of the signature.
constexpr std::string_view kSubResources[] = {
    "acl",
    "append",
    "asyncFetch",
    "bucketInfo",
    "callback",
    "callback-var",
    "cname",
    "comp",
    "continuation-token",
    "cors",
    "delete",
    "encryption",
    "endTime",
    "img",
    "inventory",
    "inventoryId",
    "lifecycle",
    "live",
    "location",
    "logging",
    "metaQuery",
    "objectMeta",
    "partNumber",
    "policy",
    "position",
    "qos",
    "referer",
    "regionList",
    "replication",
    "replicationLocation",
    "replicationProgress",
    "requestPayment",
    "resourceGroup",
    "response-cache-control",
    "response-content-disposition",
    "response-content-encoding",
    "response-content-language",
    "response-content-type",
    "response-expires",
    "restore",
    "security-token",
    "sequential",
    "startTime",
    "stat",
    "status",
    "style",
    "styleName",
    "symlink",
    "tagging",
    "transferAcceleration",
    "uploadId",
    "uploads",
    "versionId",
    "versioning",
    "versions",
    "website",
    "worm",
    "x-oss-process",
};

// The given name must be lower case, as just the header's own key is lowered. The first match
// wins, and a missing header gives an empty string.
std::string HeaderValue(const HeaderFields& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (core::AsciiLower(key) == name) return value;
  }
  return "";
}

}  // namespace

bool IsOssSubResource(std::string_view name) {
  // The match is exact and case-sensitive: "uploadId" is found, "uploadid" is not.
  return std::find(std::begin(kSubResources), std::end(kSubResources), name) !=
         std::end(kSubResources);
}

std::string OssV1CanonicalResource(const OssV1Request& request) {
  std::string resource = "/";
  // Without a bucket the resource stays "/" and the object is ignored.
  if (!request.bucket.empty()) resource += request.bucket + "/" + request.object;
  Params signed_params;
  for (const auto& param : request.query) {
    if (IsOssSubResource(param.first)) signed_params.push_back(param);
  }
  // Pairs sort by name, then by value, so the order in which the caller listed the query does not
  // affect the signature.
  std::sort(signed_params.begin(), signed_params.end());
  for (std::size_t i = 0; i < signed_params.size(); ++i) {
    resource += i == 0 ? "?" : "&";
    resource += signed_params[i].first;
    // An empty value drops the equals sign. The query comp=add, prefix=x, cname (empty) ends up as
    // "?cname&comp=add": prefix is not a sub-resource, and cname sorts first.
    if (!signed_params[i].second.empty()) resource += "=" + signed_params[i].second;
  }
  return resource;
}

std::string OssV1StringToSign(const OssV1Request& request) {
  HeaderFields oss_headers;
  for (const auto& [name, value] : CanonicalHeaders(request.headers)) {
    // The prefix test is lower case, so it relies on CanonicalHeaders returning lowered names.
    if (name.starts_with("x-oss-")) oss_headers.emplace_back(name, value);
  }
  // The positions are fixed: a missing Content-MD5 or Content-Type still leaves its empty line, so
  // that the later fields do not move up. The x-oss-* lines bring their own line ends, which is
  // why no separator stands before the resource.
  return request.method + "\n" + HeaderValue(request.headers, "content-md5") + "\n" +
         HeaderValue(request.headers, "content-type") + "\n" +
         HeaderValue(request.headers, "date") + "\n" + CanonicalHeaderLines(oss_headers) +
         OssV1CanonicalResource(request);
}

std::string OssV1Signature(std::string_view access_key_secret, std::string_view string_to_sign) {
  return crypto::Base64Encode(crypto::HmacSha1(access_key_secret, string_to_sign));
}

std::string OssV1Authorization(std::string_view access_key_id, std::string_view access_key_secret,
                               const OssV1Request& request) {
  return "OSS " + std::string(access_key_id) + ":" +
         OssV1Signature(access_key_secret, OssV1StringToSign(request));
}

std::string HttpDate(std::chrono::system_clock::time_point at) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  // gmtime_r fills the caller's struct, so concurrent calls do not share a static buffer as they
  // would with gmtime.
  gmtime_r(&seconds, &utc);
  // Day and month names spelt out here: strftime's would follow the locale.
  char text[40];
  // tm_wday counts from Sunday as 0 and tm_mon from January as 0, matching the tables, and tm_year
  // counts from 1900, so 2022 is held as 122. A date with a four-digit year takes 29 characters,
  // which fits the buffer.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

}  // namespace quillon::cloud::aliyun

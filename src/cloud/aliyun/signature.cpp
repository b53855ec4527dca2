#include "cloud/aliyun/signature.h"

#include <algorithm>

#include "core/ascii.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::cloud::aliyun {
namespace {

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Lower-case names with trimmed values, sorted by name.
std::vector<std::pair<std::string, std::string>> CanonicalHeaders(const V3Request& request) {
  std::vector<std::pair<std::string, std::string>> headers;
  headers.reserve(request.headers.size());
  for (const auto& [name, value] : request.headers) {
    headers.emplace_back(core::AsciiLower(name), std::string(Trim(value)));
  }
  std::sort(headers.begin(), headers.end());
  return headers;
}

}  // namespace

std::string V2StringToSign(std::string_view method, const Params& params) {
  return std::string(method) + "&" + PercentEncode("/") + "&" +
         PercentEncode(CanonicalQuery(params));
}

std::string V2Signature(std::string_view access_key_secret, std::string_view string_to_sign) {
  const std::string key = std::string(access_key_secret) + "&";
  return crypto::Base64Encode(crypto::HmacSha1(key, string_to_sign));
}

std::string V3SignedHeaders(const V3Request& request) {
  std::string names;
  for (const auto& header : CanonicalHeaders(request)) {
    if (!names.empty()) names += ';';
    names += header.first;
  }
  return names;
}

std::string V3CanonicalRequest(const V3Request& request) {
  std::string lines;
  for (const auto& [name, value] : CanonicalHeaders(request)) {
    lines += name;
    lines += ':';
    lines += value;
    lines += '\n';
  }
  return request.method + "\n" + request.canonical_uri + "\n" + CanonicalQuery(request.query) +
         "\n" + lines + "\n" + V3SignedHeaders(request) + "\n" + request.hashed_payload;
}

std::string V3StringToSign(std::string_view canonical_request) {
  return std::string(kV3Algorithm) + "\n" + crypto::HexEncode(crypto::Sha256(canonical_request));
}

std::string V3Signature(std::string_view access_key_secret, std::string_view string_to_sign) {
  return crypto::HexEncode(crypto::HmacSha256(access_key_secret, string_to_sign));
}

std::string V3Authorization(std::string_view access_key_id, std::string_view access_key_secret,
                            const V3Request& request) {
  const std::string signature =
      V3Signature(access_key_secret, V3StringToSign(V3CanonicalRequest(request)));
  return std::string(kV3Algorithm) + " Credential=" + std::string(access_key_id) +
         ",SignedHeaders=" + V3SignedHeaders(request) + ",Signature=" + signature;
}

}  // namespace quillon::cloud::aliyun

/*
 * Builds the Authorization value of an SDK-HMAC-SHA256 request as a chain: the request is
 * flattened into a canonical text, that text is hashed into the string to sign, and the string is
 * keyed with the secret. Authorization runs the whole chain and reads the signing time from the
 * request's own headers, so x-sdk-date has to be set before it is called. The functions share no
 * state.
 */
#include "cloud/huawei/signature.h"

#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::cloud::huawei {

std::string SdkDate(std::chrono::system_clock::time_point at) {
  return UtcText(at, "%Y%m%dT%H%M%SZ");
}

std::string EncodePath(std::string_view path) {
  std::string uri;
  while (!path.empty()) {
    const auto slash = path.find('/');
    uri += PercentEncode(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    uri += '/';
    path.remove_prefix(slash + 1);
  }
  // An empty path becomes "/", and "v2/zones" becomes "/v2/zones".
  if (uri.empty() || uri.front() != '/') uri.insert(uri.begin(), '/');
  return uri;
}

std::string CanonicalUri(std::string_view path) {
  std::string uri = EncodePath(path);
  // back() is valid here because EncodePath returns at least "/".
  if (uri.back() != '/') uri += '/';
  return uri;
}

std::string SignedHeaders(const SignedRequest& request) {
  return SignedHeaderNames(CanonicalHeaders(request.headers));
}

std::string CanonicalRequest(const SignedRequest& request) {
  const HeaderFields headers = CanonicalHeaders(request.headers);
  // The header lines already end in a line feed, so the one added after them leaves a blank line
  // before the signed names.
  return request.method + "\n" + CanonicalUri(request.path) + "\n" + CanonicalQuery(request.query) +
         "\n" + CanonicalHeaderLines(headers) + "\n" + SignedHeaderNames(headers) + "\n" +
         request.hashed_payload;
}

std::string StringToSign(std::string_view canonical_request, std::string_view sdk_date) {
  return std::string(kAlgorithm) + "\n" + std::string(sdk_date) + "\n" +
         crypto::HexEncode(crypto::Sha256(canonical_request));
}

std::string Signature(std::string_view secret_key, std::string_view string_to_sign) {
  return crypto::HexEncode(crypto::HmacSha256(secret_key, string_to_sign));
}

std::string Authorization(std::string_view access_key, std::string_view secret_key,
                          const SignedRequest& request) {
  std::string sdk_date;
  // The names arrive lower-cased, so "X-Sdk-Date" matches too, and the value is the trimmed one
  // that is also signed.
  for (const auto& [name, value] : CanonicalHeaders(request.headers)) {
    if (name == "x-sdk-date") sdk_date = value;
  }
  const std::string signature =
      Signature(secret_key, StringToSign(CanonicalRequest(request), sdk_date));
  return std::string(kAlgorithm) + " Access=" + std::string(access_key) +
         ", SignedHeaders=" + SignedHeaders(request) + ", Signature=" + signature;
}

}  // namespace quillon::cloud::huawei

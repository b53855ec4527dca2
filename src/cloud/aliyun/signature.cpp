/*
 * Builds the two Alibaba Cloud request signatures from parameters, headers and a secret, without
 * keeping state. For V3, V3Authorization runs the chain: canonical request, its hash in the string
 * to sign, HMAC, header text. V2 leaves its two steps to the caller.
 */
#include "cloud/aliyun/signature.h"

#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::cloud::aliyun {

std::string V2StringToSign(std::string_view method, const Params& params) {
  // The query is encoded a second time as a whole: A="b c" is first "A=b%20c", then "A%3Db%2520c".
  return std::string(method) + "&" + PercentEncode("/") + "&" +
         PercentEncode(CanonicalQuery(params));
}

std::string V2Signature(std::string_view access_key_secret, std::string_view string_to_sign) {
  const std::string key = std::string(access_key_secret) + "&";
  return crypto::Base64Encode(crypto::HmacSha1(key, string_to_sign));
}

std::string V3SignedHeaders(const V3Request& request) {
  return SignedHeaderNames(CanonicalHeaderList(request.headers));
}

std::string V3CanonicalRequest(const V3Request& request) {
  // One sorted list feeds both the header lines and the names, so they cannot disagree.
  const HeaderList headers = CanonicalHeaderList(request.headers);
  // Header lines already end in a newline, so the added one leaves a blank line before the names.
  return request.method + "\n" + request.canonical_uri + "\n" + CanonicalQuery(request.query) +
         "\n" + CanonicalHeaderLines(headers) + "\n" + SignedHeaderNames(headers) + "\n" +
         request.hashed_payload;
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

/*
 * Builds the Authorization header value from a request, a credential and a time stamp by plain
 * string work. Authorization drives the rest: the canonical request is hashed into the string to
 * sign, the secret becomes a key for one day, region and service, and the HMAC of that string
 * under that key is the signature.
 */
#include "cloud/volcengine/signature.h"

#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::cloud::volcengine {

std::string SignedHeaders(const SignedRequest& request) {
  return SignedHeaderNames(CanonicalHeaders(request.headers));
}

std::string CanonicalRequest(const SignedRequest& request) {
  // Canonicalised once for both the header lines and the name list, which must agree in names and
  // order. Each header line brings its own line feed, so the one added after them leaves an empty
  // line.
  const HeaderFields headers = CanonicalHeaders(request.headers);
  return request.method + "\n" + request.path + "\n" + CanonicalQuery(request.query) + "\n" +
         CanonicalHeaderLines(headers) + "\n" + SignedHeaderNames(headers) + "\n" +
         request.hashed_payload;
}

std::string CredentialScope(std::string_view date, std::string_view region,
                            std::string_view service) {
  return std::string(date) + "/" + std::string(region) + "/" + std::string(service) + "/request";
}

std::string StringToSign(std::string_view x_date, std::string_view scope,
                         std::string_view canonical_request) {
  return std::string(kAlgorithm) + "\n" + std::string(x_date) + "\n" + std::string(scope) + "\n" +
         crypto::HexEncode(crypto::Sha256(canonical_request));
}

std::string SigningKey(std::string_view secret_access_key, std::string_view date,
                       std::string_view region, std::string_view service) {
  // Each step's raw bytes, not their hex form, key the next HMAC, so the order of the steps is
  // fixed.
  const std::string k_date = crypto::HmacSha256(secret_access_key, date);
  const std::string k_region = crypto::HmacSha256(k_date, region);
  const std::string k_service = crypto::HmacSha256(k_region, service);
  return crypto::HmacSha256(k_service, "request");
}

std::string Authorization(const Credential& credential, std::string_view x_date,
                          const SignedRequest& request) {
  // "20250329T180937Z" gives "20250329" and a scope such as "20250329/cn-north-1/dns/request"; the
  // key must be derived from the same date.
  const std::string_view date = x_date.substr(0, 8);
  const std::string scope = CredentialScope(date, credential.region, credential.service);
  const std::string key =
      SigningKey(credential.secret_access_key, date, credential.region, credential.service);
  const std::string signature = crypto::HexEncode(
      crypto::HmacSha256(key, StringToSign(x_date, scope, CanonicalRequest(request))));
  return std::string(kAlgorithm) + " Credential=" + credential.access_key_id + "/" + scope +
         ", SignedHeaders=" + SignedHeaders(request) + ", Signature=" + signature;
}

}  // namespace quillon::cloud::volcengine

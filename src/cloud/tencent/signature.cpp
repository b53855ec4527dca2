/*
 * Computes the TC3-HMAC-SHA256 Authorization value from a request, a Unix timestamp and the
 * credentials. The request is reduced to a canonical text, whose hash is combined with the
 * timestamp and a scope of date and service, and the result is signed with a key derived for that
 * same date and service. Tc3Authorization passes one timestamp and one service through all the
 * steps, because the scope and the key must agree.
 */
#include "cloud/tencent/signature.h"

#include <ctime>

#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::cloud::tencent {
namespace {

// The date is the UTC day, whatever the local time zone: 86399 gives "1970-01-01" and 86400 gives
// "1970-01-02".
std::string UtcDate(int64_t timestamp) {
  const auto seconds = static_cast<std::time_t>(timestamp);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

}  // namespace

std::string Tc3CanonicalRequest(const Tc3Request& request) {
  // Tencent signs header values lower-cased too (x-tc-action:describeinstances).
  const HeaderFields canonical = CanonicalHeaders(request.headers, /*lower_values=*/true);
  // The line feed after the header lines, which already end in one, makes the blank line before
  // the signed names.
  return request.method + "\n" + request.canonical_uri + "\n" + request.canonical_query + "\n" +
         CanonicalHeaderLines(canonical) + "\n" + SignedHeaderNames(canonical) + "\n" +
         crypto::HexEncode(crypto::Sha256(request.payload));
}

std::string Tc3CredentialScope(int64_t timestamp, std::string_view service) {
  return UtcDate(timestamp) + "/" + std::string(service) + "/tc3_request";
}

std::string Tc3StringToSign(int64_t timestamp, std::string_view service,
                            std::string_view canonical_request) {
  return std::string(kTc3Algorithm) + "\n" + std::to_string(timestamp) + "\n" +
         Tc3CredentialScope(timestamp, service) + "\n" +
         crypto::HexEncode(crypto::Sha256(canonical_request));
}

std::string Tc3Signature(std::string_view secret_key, int64_t timestamp, std::string_view service,
                         std::string_view string_to_sign) {
  // Each HMAC result is the key of the next step and stays in raw bytes; hex-encoding an
  // intermediate key would change the signature. Only the final value is encoded.
  const std::string secret_date =
      crypto::HmacSha256("TC3" + std::string(secret_key), UtcDate(timestamp));
  const std::string secret_service = crypto::HmacSha256(secret_date, service);
  const std::string secret_signing = crypto::HmacSha256(secret_service, "tc3_request");
  return crypto::HexEncode(crypto::HmacSha256(secret_signing, string_to_sign));
}

std::string Tc3Authorization(std::string_view secret_id, std::string_view secret_key,
                             std::string_view service, int64_t timestamp,
                             const Tc3Request& request) {
  const std::string to_sign = Tc3StringToSign(timestamp, service, Tc3CanonicalRequest(request));
  return std::string(kTc3Algorithm) + " Credential=" + std::string(secret_id) + "/" +
         Tc3CredentialScope(timestamp, service) +
         ", SignedHeaders=" + SignedHeaderNames(CanonicalHeaders(request.headers)) +
         ", Signature=" + Tc3Signature(secret_key, timestamp, service, to_sign);
}

}  // namespace quillon::cloud::tencent

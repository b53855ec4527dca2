/*
 * Builds the Authorization value for an AWS request by Signature Version 4. Sign drives the rest:
 * it adds the time and token headers, renders the request as canonical text, hashes that into the
 * string to sign, and signs it with a key derived for one day, region and service. The functions
 * share no state, so each step can be checked alone. The header list is normalised by one helper
 * wherever it is used, which keeps the signed text and the SignedHeaders list in agreement.
 */
#include "cloud/aws/signature.h"

#include <algorithm>

#include "core/ascii.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::cloud::aws {
namespace {

// A header value as signed: trimmed, every run of blanks inside folded to one.
std::string FoldBlanks(std::string_view value) {
  std::string folded;
  for (const char c : core::TrimSpace(value)) {
    // Only a space that follows a kept space is dropped, so "a  b   c" becomes "a b c"; a tab
    // inside the value stays as it is.
    if (c == ' ' && !folded.empty() && folded.back() == ' ') continue;
    folded += c;
  }
  return folded;
}

// Lower-case names, sorted by name; the values of a repeated name joined with "," in the order
// given.
HeaderFields SigningHeaders(const HeaderFields& headers) {
  HeaderFields lowered;
  lowered.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    lowered.emplace_back(core::AsciiLower(name), FoldBlanks(value));
  }
  // Stability matters: equal names must keep the order in which they were added, or their joined
  // value would differ from the one sent.
  std::stable_sort(lowered.begin(), lowered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  HeaderFields merged;
  for (auto& [name, value] : lowered) {
    // Sorting has made equal names neighbours, so comparing with the last merged entry finds every
    // repeat.
    if (!merged.empty() && merged.back().first == name) {
      merged.back().second += "," + value;
    } else {
      merged.emplace_back(std::move(name), std::move(value));
    }
  }
  return merged;
}

}  // namespace

std::string AmzDate(std::chrono::system_clock::time_point at) { return BasicUtcSeconds(at); }

std::string CanonicalUri(std::string_view path) {
  if (path.empty()) return "/";
  return PercentEncode(path, /*keep_slash=*/true);
}

std::string SignedHeaders(const SignedRequest& request) {
  return SignedHeaderNames(SigningHeaders(request.headers));
}

std::string CanonicalRequest(const SignedRequest& request) {
  const HeaderFields headers = SigningHeaders(request.headers);
  // The header lines each end in a newline of their own, so the "\n" after them leaves an empty
  // line before the signed names.
  return request.method + "\n" + CanonicalUri(request.path) + "\n" + CanonicalQuery(request.query) +
         "\n" + CanonicalHeaderLines(headers) + "\n" + SignedHeaderNames(headers) + "\n" +
         request.payload_hash;
}

std::string CredentialScope(std::string_view date, std::string_view region,
                            std::string_view service) {
  return std::string(date) + "/" + std::string(region) + "/" + std::string(service) +
         "/aws4_request";
}

std::string StringToSign(std::string_view amz_date, std::string_view scope,
                         std::string_view canonical_request) {
  return std::string(kAlgorithm) + "\n" + std::string(amz_date) + "\n" + std::string(scope) + "\n" +
         crypto::HexEncode(crypto::Sha256(canonical_request));
}

std::string SigningKey(std::string_view secret_access_key, std::string_view date,
                       std::string_view region, std::string_view service) {
  // Each raw digest is the key of the next step; hex text in between would give a different key.
  const std::string day = crypto::HmacSha256("AWS4" + std::string(secret_access_key), date);
  const std::string in_region = crypto::HmacSha256(day, region);
  const std::string in_service = crypto::HmacSha256(in_region, service);
  return crypto::HmacSha256(in_service, "aws4_request");
}

std::string Signature(std::string_view signing_key, std::string_view string_to_sign) {
  return crypto::HexEncode(crypto::HmacSha256(signing_key, string_to_sign));
}

std::string Sign(SignedRequest& request, const Credentials& credentials, std::string_view region,
                 std::string_view service, std::chrono::system_clock::time_point at) {
  const std::string amz_date = AmzDate(at);
  // "20150830T123600Z" gives "20150830". Scope and key take the day from the same timestamp as the
  // header, so they agree even around midnight.
  const std::string date = amz_date.substr(0, 8);
  // Both headers must be in place before the canonical request is built, or the signature would
  // not cover them. Sign a request only once: a second call appends another X-Amz-Date, and the
  // two values would be joined with a comma.
  request.headers.emplace_back("X-Amz-Date", amz_date);
  if (!credentials.session_token.empty()) {
    request.headers.emplace_back("X-Amz-Security-Token", credentials.session_token);
  }
  const std::string scope = CredentialScope(date, region, service);
  const std::string signature =
      Signature(SigningKey(credentials.secret_access_key, date, region, service),
                StringToSign(amz_date, scope, CanonicalRequest(request)));
  return std::string(kAlgorithm) + " Credential=" + credentials.access_key_id + "/" + scope +
         ", SignedHeaders=" + SignedHeaders(request) + ", Signature=" + signature;
}

}  // namespace quillon::cloud::aws

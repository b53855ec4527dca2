/*
 * Computes the bce-auth-v1 Authorization value from a SignedRequest, as pure functions without
 * clock or network. Authorization builds the auth string prefix, derives the signing key from it,
 * signs the canonical request with that key and joins the parts with slashes. The header list and
 * the canonical headers both follow `signed_headers`, so the two have to stay in step.
 */
#include "cloud/baidu/signature.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/format.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::cloud::baidu {
namespace {

// Compares exactly, so the name has to be in lower case already.
bool InDefaultSet(std::string_view lower_name) {
  return lower_name == "host" || lower_name == "content-length" || lower_name == "content-type" ||
         lower_name == "content-md5" || lower_name.starts_with("x-bce-");
}

// A list that is not empty replaces the default set instead of adding to it.
bool Selected(const SignedRequest& request, std::string_view lower_name) {
  if (request.signed_headers.empty()) return InDefaultSet(lower_name);
  return std::any_of(request.signed_headers.begin(), request.signed_headers.end(),
                     [&](const std::string& name) { return core::EqualFold(name, lower_name); });
}

// Lower-cased and sorted: {"x-bce-date", "Host"} gives "host;x-bce-date". An empty list gives
// empty text, which leaves two slashes in a row in the Authorization value.
std::string SignedHeaderList(const SignedRequest& request) {
  std::vector<std::string> names;
  for (const std::string& name : request.signed_headers) names.push_back(core::AsciiLower(name));
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += ';';
    list += name;
  }
  return list;
}

}  // namespace

std::string AuthStringPrefix(std::string_view access_key_id, std::string_view timestamp,
                             int expiration_seconds) {
  return core::Sprintf("bce-auth-v1/%s/%s/%d", access_key_id, timestamp, expiration_seconds);
}

std::string CanonicalRequest(const SignedRequest& request) {
  Params query;
  for (const auto& [name, value] : request.query) {
    if (core::AsciiLower(name) != "authorization") query.emplace_back(name, value);
  }
  // Headers whose value is empty once trimmed are not signed.
  std::vector<std::string> lines;
  for (const auto& [name, value] : request.headers) {
    const std::string lower = core::AsciiLower(name);
    const std::string_view trimmed = core::TrimSpace(value);
    if (trimmed.empty() || !Selected(request, lower)) continue;
    lines.push_back(PercentEncode(lower) + ":" + PercentEncode(trimmed));
  }
  // Sorted after encoding, as whole "name:value" lines, so the order in which the caller adds
  // headers does not change the signature.
  std::sort(lines.begin(), lines.end());
  std::string headers;
  for (const std::string& line : lines) {
    if (!headers.empty()) headers += '\n';
    headers += line;
  }
  // The line of the query stays even when it is empty: a GET of "/" with only a host header reads
  // "GET", "/", an empty line, then "host:...".
  return request.method + "\n" + PercentEncode(request.path, /*keep_slash=*/true) + "\n" +
         CanonicalQuery(query) + "\n" + headers;
}

std::string SigningKey(std::string_view secret_access_key, std::string_view auth_string_prefix) {
  return crypto::HexEncode(crypto::HmacSha256(secret_access_key, auth_string_prefix));
}

std::string Signature(std::string_view signing_key, std::string_view canonical_request) {
  return crypto::HexEncode(crypto::HmacSha256(signing_key, canonical_request));
}

std::string Authorization(std::string_view access_key_id, std::string_view secret_access_key,
                          std::string_view timestamp, int expiration_seconds,
                          const SignedRequest& request) {
  // One prefix serves both as the message that yields the signing key and as the start of the
  // result, so the two cannot disagree.
  const std::string prefix = AuthStringPrefix(access_key_id, timestamp, expiration_seconds);
  const std::string signature =
      Signature(SigningKey(secret_access_key, prefix), CanonicalRequest(request));
  return prefix + "/" + SignedHeaderList(request) + "/" + signature;
}

}  // namespace quillon::cloud::baidu

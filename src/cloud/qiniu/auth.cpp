/*
 * Signs a management request by rebuilding the text to sign from the parsed URL, keying it with
 * HMAC-SHA1 and putting the access key in front.
 */
#include "cloud/qiniu/auth.h"

#include "crypto/digest.h"
#include "crypto/encoding.h"
#include "net/url.h"

namespace quillon::cloud::qiniu {
namespace {

// Qiniu keeps the padding of the URL-safe alphabet.
std::string UrlSafeBase64(std::string_view bytes) {
  std::string text = crypto::Base64Encode(bytes);
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

}  // namespace

std::string Sign(std::string_view access_key, std::string_view secret_key, std::string_view data) {
  return std::string(access_key) + ":" + UrlSafeBase64(crypto::HmacSha1(secret_key, data));
}

core::Result<std::string> QBoxToken(std::string_view access_key, std::string_view secret_key,
                                    std::string_view url, std::string_view content_type,
                                    std::string_view body) {
  auto parsed = net::ParseUrl(url);
  if (!parsed) return core::Fail(parsed.error());
  std::string data = parsed->path;
  // The raw query goes in undecoded, as the URL carries it: "/a?b=c" signs as "/a?b=c" and a line
  // feed.
  if (!parsed->raw_query.empty()) data += "?" + parsed->raw_query;
  data += "\n";
  // The match is exact, so a content type with a charset parameter leaves the body out of the
  // signature.
  if (content_type == "application/x-www-form-urlencoded" && !body.empty()) data += body;
  return Sign(access_key, secret_key, data);
}

}  // namespace quillon::cloud::qiniu

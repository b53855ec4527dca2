// Qiniu's QBox management token: the Authorization of the management APIs (certificates, CDN
// domains, buckets), an HMAC-SHA1 over the request's path and query (and a form body) keyed with
// the account's secret key.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace quillon::cloud::qiniu {

// "<access_key>:<sign>", sign being the URL-safe base64 (padding kept) of HMAC-SHA1(secret_key,
// data).
std::string Sign(std::string_view access_key, std::string_view secret_key, std::string_view data);

// The token of a request to `url`: Sign over the URL's path, "?" and the query when there is one,
// a line feed, and the body when `content_type` is "application/x-www-form-urlencoded" (JSON and
// other bodies are not signed). Fails when `url` cannot be parsed.
core::Result<std::string> QBoxToken(std::string_view access_key, std::string_view secret_key,
                                    std::string_view url, std::string_view content_type,
                                    std::string_view body);

}  // namespace quillon::cloud::qiniu

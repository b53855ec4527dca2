// URL text helpers: escaping for query strings and path segments, and a small parser for the
// http/https URLs the program talks to.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quillon::net {

// Form-style escaping for a query key or value: space becomes "+", A-Z a-z 0-9 - _ . ~ stay,
// every other byte becomes %XX (upper-case hex).
std::string QueryEscape(std::string_view text);

// Escaping for one path segment: space becomes %20; unreserved characters and
// ! $ & ' ( ) * + , ; = : @ stay; everything else (including "/") becomes %XX.
std::string PathEscape(std::string_view text);

// The inverse of QueryEscape: "+" becomes a space and %XX its byte. A malformed escape is an
// error naming it, e.g. `invalid URL escape "%zz"`.
core::Result<std::string> QueryUnescape(std::string_view text);

// "k1=v1&k2=v2" with keys and values query-escaped, in the given order.
std::string BuildQuery(const std::vector<std::pair<std::string, std::string>>& params);

// The pieces of an absolute URL "scheme://[user_info@]host[:port][/path][?query][#fragment]".
// The host of an IPv6 literal is kept without its brackets; path and query stay escaped as they
// were written; the fragment is dropped.
struct Url {
  std::string scheme{};     // lower case
  std::string user_info{};  // empty when absent
  std::string host{};
  std::string port{};  // digits, empty when absent
  std::string path{};
  std::string raw_query{};  // without the "?"
};

core::Result<Url> ParseUrl(std::string_view text);

}  // namespace quillon::net

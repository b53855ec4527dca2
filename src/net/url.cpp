/*
 * Escapes and unescapes URL text byte by byte and splits absolute URLs into their pieces. The two
 * escapers share one percent encoder and differ in the characters they let through; BuildQuery
 * joins pairs through QueryEscape. ParseUrl works by cutting: fragment, query, path and user info
 * come off in that order, and what is left is host and port. Malformed input comes back as an
 * error result that quotes the offending text.
 */
#include "net/url.h"

#include <cctype>

#include "core/format.h"

namespace quillon::net {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Takes an unsigned char because std::isalnum is undefined for the negative values a plain char
// may hold.
bool IsUnreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~';
}

bool IsPathSegmentChar(unsigned char c) {
  if (IsUnreserved(c)) return true;
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

void AppendPercent(std::string& out, unsigned char c) {
  out += '%';
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0x0f];
}

// Returns -1 for a character that is no hex digit, so callers can test the sign.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

core::Error UrlError(std::string_view text, std::string_view what) {
  return core::Error(core::Sprintf("parse %q: %s", text, what));
}

}  // namespace

std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      out += '+';
    } else if (IsUnreserved(c)) {
      out += ch;
    } else {
      // Multi-byte characters are escaped one byte at a time: "é" in UTF-8 becomes %C3%A9. A
      // literal "+" becomes %2B, since a bare one would read back as a space.
      AppendPercent(out, c);
    }
  }
  return out;
}

std::string PathEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // "+" stays as it is, so QueryUnescape does not undo this function: "a+b" would come back as
    // "a b".
    if (IsPathSegmentChar(c)) {
      out += ch;
    } else {
      AppendPercent(out, c);
    }
  }
  return out;
}

core::Result<std::string> QueryUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text. "%41" gives 4 * 16 + 1 = 65, "A"; the cut-off "%4"
      // yields -1 and fails, with substr clipping the quoted part to "%4".
      const int hi = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return core::Fail(core::Sprintf("invalid URL escape %q", text.substr(i, 3)));
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string BuildQuery(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out;
  for (const auto& [key, value] : params) {
    // Even an empty pair leaves "=" in the output, so a non-empty output reliably means that a
    // pair came before.
    if (!out.empty()) out += '&';
    out += QueryEscape(key);
    out += '=';
    out += QueryEscape(value);
  }
  return out;
}

core::Result<Url> ParseUrl(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return core::Fail(UrlError(text, "invalid control character"));
    if (c == ' ') return core::Fail(UrlError(text, "invalid space"));
  }

  Url url;
  const auto scheme_end = text.find("://");
  // An empty text has no "://" and stops at the first test, so text[0] is read only when it
  // exists. Any well-formed scheme passes, not just http and https.
  if (scheme_end == std::string_view::npos || scheme_end == 0 ||
      std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
    return core::Fail(UrlError(text, "missing scheme"));
  }
  for (const char c : text.substr(0, scheme_end)) {
    if (!IsSchemeChar(c)) return core::Fail(UrlError(text, "invalid scheme"));
    url.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }

  std::string_view rest = text.substr(scheme_end + 3);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  std::string_view authority = rest;
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
    authority = rest.substr(0, slash);
    url.path = std::string(rest.substr(slash));
  }
  // The last "@" separates the host, so an unescaped "@" in a password stays in the user info.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.user_info = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }

  std::string_view port;
  // "[::1]:8443" gives the host "::1" and the port "8443". Brackets are handled apart because the
  // address has colons of its own.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return core::Fail(UrlError(text, "missing ']' in host"));
    }
    url.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return core::Fail(UrlError(text, "invalid character after IPv6 host"));
      }
      port = after.substr(1);
    }
    // The address itself is hex digits, colons and dots; a zone ("%25eth0") may follow.
    const std::string_view address = std::string_view(url.host).substr(0, url.host.find('%'));
    if (address.empty() ||
        address.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
      return core::Fail(UrlError(text, "invalid IPv6 host"));
    }
  } else {
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      authority = authority.substr(0, colon);
    }
    url.host = std::string(authority);
    // An IPv6 literal needs brackets; without them its colons would be mistaken for a port.
    if (url.host.find_first_of("[]:") != std::string::npos) {
      return core::Fail(UrlError(text, "invalid host"));
    }
  }
  if (url.host.empty()) return core::Fail(UrlError(text, "missing host"));

  if (!port.empty()) {
    // The length and digit tests run before std::stoi, so it cannot throw or overflow: 65535
    // passes, 65536 fails. "host:" never gets here and counts as having no port.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(port)) > 65535) {
      return core::Fail(UrlError(text, core::Sprintf("invalid port %q", port)));
    }
    url.port = std::string(port);
  }
  return url;
}

}  // namespace quillon::net

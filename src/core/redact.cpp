#include "core/redact.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/ascii.h"

namespace quillon::core {
namespace {

// The name with its well-formed %XX escapes decoded; a malformed one stays as written.
std::string DecodedName(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    unsigned value = 0;
    if (raw[i] == '%' && raw.size() - i >= 3) {
      const char* first = raw.data() + i + 1;
      const auto [end, ec] = std::from_chars(first, first + 2, value, 16);
      if (ec == std::errc() && end == first + 2) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += raw[i];
  }
  return out;
}

bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Where a URL that starts in running text ends: at a blank or control character, or at a
// character that quotes or brackets it there.
bool EndsUrl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' ||
         c == '`';
}

}  // namespace

bool IsSecretName(std::string_view name, const RedactRule& rule) {
  const std::string lower = AsciiLower(name);
  return std::any_of(rule.secret_words.begin(), rule.secret_words.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

std::string RedactQuery(std::string_view query, const RedactRule& rule) {
  std::string out;
  out.reserve(query.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = query.find('&', start);
    const std::string_view pair =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::size_t eq = pair.find('=');
    const std::string_view raw_name = pair.substr(0, eq);
    if (eq != std::string_view::npos && IsSecretName(DecodedName(raw_name), rule)) {
      out += raw_name;
      out += '=';
      out += rule.mask;
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
  return out;
}

std::string RedactUrl(std::string_view url, const RedactRule& rule) {
  std::string_view rest = url;
  std::string out;

  // scheme://user:password@host... keeps the user, hides the password.
  if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    out.append(rest.substr(0, scheme_end + 3));
    rest.remove_prefix(scheme_end + 3);
    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authority_end);
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view user_info = authority.substr(0, at);
      const std::size_t colon = user_info.find(':');
      out.append(user_info.substr(0, colon));
      if (colon != std::string_view::npos) {
        out += ':';
        out += rule.mask;
      }
      out.append(authority.substr(at));
    } else {
      out.append(authority);
    }
    rest.remove_prefix(authority_end);
  }

  const std::size_t hash = rest.find('#');
  const std::string_view fragment =
      hash == std::string_view::npos ? std::string_view{} : rest.substr(hash);
  rest = rest.substr(0, hash);
  const std::size_t question = rest.find('?');
  if (question == std::string_view::npos) {
    out.append(rest);
  } else {
    out.append(rest.substr(0, question + 1));
    out += RedactQuery(rest.substr(question + 1), rule);
  }
  out.append(fragment);
  return out;
}

std::string RedactUrlsInText(std::string_view text, const RedactRule& rule) {
  std::string out;
  std::size_t copied = 0;  // text before this is in `out`
  std::size_t search = 0;
  for (std::size_t mark; (mark = text.find("://", search)) != std::string_view::npos;) {
    std::size_t start = mark;
    while (start > copied && IsSchemeChar(text[start - 1])) --start;
    std::size_t end = mark + 3;
    while (end < text.size() && !EndsUrl(text[end])) ++end;
    search = end;
    // "://" without a scheme that starts with a letter is no URL.
    if (start == mark || std::isalpha(static_cast<unsigned char>(text[start])) == 0) continue;
    out.append(text.substr(copied, start - copied));
    out += RedactUrl(text.substr(start, end - start), rule);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace quillon::core

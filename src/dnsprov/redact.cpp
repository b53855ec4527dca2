#include "dnsprov/redact.h"

#include <algorithm>
#include <array>

#include "core/ascii.h"
#include "core/json.h"
#include "net/url.h"

namespace quillon::dnsprov {
namespace {

constexpr std::string_view kMask = "***";

// Replaces the string values of secret members anywhere in `value`; true when one was replaced.
bool MaskMembers(core::Json& value) {
  bool changed = false;
  if (value.is_object()) {
    for (auto& [name, member] : value.items()) {
      if (member.is_string() && IsSecretName(name)) {
        member = std::string(kMask);
        changed = true;
      } else {
        changed = MaskMembers(member) || changed;
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) changed = MaskMembers(element) || changed;
  }
  return changed;
}

}  // namespace

bool IsSecretName(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kWords = {"password", "secret", "key", "token"};
  const std::string lower = core::AsciiLower(name);
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

std::string RedactQuery(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = query.find('&', start);
    const std::string_view pair =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::size_t eq = pair.find('=');
    const std::string_view raw_name = pair.substr(0, eq);
    // Judge the decoded name so that "api%2Dkey" is caught too.
    const auto name = net::QueryUnescape(raw_name);
    if (eq != std::string_view::npos && IsSecretName(name ? *name : std::string(raw_name))) {
      out += raw_name;
      out += '=';
      out += kMask;
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
  return out;
}

std::string RedactUrl(std::string_view url) {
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
        out += kMask;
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
    out += RedactQuery(rest.substr(question + 1));
  }
  out.append(fragment);
  return out;
}

std::string RedactJson(std::string_view text) {
  // Cheap pre-check: most bodies are not JSON objects or arrays.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) {
    return std::string(text);
  }
  auto parsed = core::ParseJson(text);
  if (!parsed || !MaskMembers(*parsed)) return std::string(text);
  return core::ToJson(*parsed);
}

}  // namespace quillon::dnsprov

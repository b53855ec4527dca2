/*
 * Masks secrets in queries, URLs and JSON text with one shared rule, so the same words count as
 * secret in all three. Queries and URLs go straight to the core functions, while JSON is parsed,
 * masked in place and written out again.
 */
#include "dnsprov/redact.h"

#include <array>

#include "core/json.h"
#include "core/redact.h"

namespace quillon::dnsprov {
namespace {

constexpr std::array<std::string_view, 4> kSecretWords = {"password", "secret", "key", "token"};
constexpr core::RedactRule kRule{kSecretWords, "***"};

// Replaces the string values of secret members anywhere in `value`; true when one was replaced.
bool MaskMembers(core::Json& value) {
  bool changed = false;
  if (value.is_object()) {
    for (auto& [name, member] : value.items()) {
      if (member.is_string() && IsSecretName(name)) {
        member = std::string(kRule.mask);
        changed = true;
      } else {
        // The recursive call stands on the left of ||; the other way round, the first hit would
        // stop the remaining members from being masked.
        changed = MaskMembers(member) || changed;
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) changed = MaskMembers(element) || changed;
  }
  return changed;
}

}  // namespace

bool IsSecretName(std::string_view name) { return core::IsSecretName(name, kRule); }

std::string RedactQuery(std::string_view query) { return core::RedactQuery(query, kRule); }

std::string RedactUrl(std::string_view url) { return core::RedactUrl(url, kRule); }

std::string RedactJson(std::string_view text) {
  // Cheap pre-check: most bodies are not JSON objects or arrays.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) {
    return std::string(text);
  }
  auto parsed = core::ParseJson(text);
  // The original text is returned unless something was masked, because writing parsed JSON out
  // again could change its spacing.
  if (!parsed || !MaskMembers(*parsed)) return std::string(text);
  return core::ToJson(*parsed);
}

}  // namespace quillon::dnsprov

/*
 * Looks up members of a JSON answer and converts them to text or integers; both converters go
 * through FindFold, so a missing member and a non-object end the same way.
 */
#include "dnsprov/json_fields.h"

#include <charconv>

#include "core/ascii.h"

namespace quillon::dnsprov {

// The result points into `json`, so it is valid only while that value lives unmodified.
const core::Json* FindFold(const core::Json& json, std::string_view name) {
  if (!json.is_object()) return nullptr;
  if (const auto it = json.find(std::string(name)); it != json.end()) return &*it;
  for (const auto& [key, value] : json.items()) {
    if (core::EqualFold(key, name)) return &value;
  }
  return nullptr;
}

std::string TextField(const core::Json& json, std::string_view name) {
  const core::Json* member = FindFold(json, name);
  if (member == nullptr) return "";
  if (member->is_string()) return member->get<std::string>();
  if (member->is_number_integer()) return std::to_string(member->get<int64_t>());
  if (member->is_number()) return member->dump();
  return "";
}

int64_t IntField(const core::Json& json, std::string_view name, int64_t fallback) {
  const core::Json* member = FindFold(json, name);
  if (member == nullptr) return fallback;
  if (member->is_number_integer()) return member->get<int64_t>();
  // The whole text must be the number: "300" gives 300, while "300s", " 300", "" and a value
  // beyond 64 bits give the fallback.
  if (member->is_string()) {
    const std::string text = member->get<std::string>();
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return value;
  }
  return fallback;
}

}  // namespace quillon::dnsprov

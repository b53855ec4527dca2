// Reading wire objects leniently: absent and null members keep their defaults, a member of the
// wrong kind is an error (nlohmann's type_error, caught where the text is decoded).
#pragma once

#include <optional>
#include <string_view>

#include "core/json.h"

namespace quillon::acme::detail {

template <typename T>
void ReadMember(const core::Json& j, std::string_view key, T& out) {
  if (!j.is_object()) return;
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  it->get_to(out);
}

template <typename T>
void ReadMember(const core::Json& j, std::string_view key, std::optional<T>& out) {
  if (!j.is_object()) return;
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  out = it->get<T>();
}

}  // namespace quillon::acme::detail

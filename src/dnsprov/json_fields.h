// Reading members of a service's JSON answer the lenient way: names matched without regard to
// case, numbers written as texts or texts written as numbers accepted alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"

namespace quillon::dnsprov {

// The member `name` of an object, compared without regard to ASCII case; an exact match wins.
// nullptr when `json` is no object or has no such member.
const core::Json* FindFold(const core::Json& json, std::string_view name);

// The member as text: a string as it is, a number in decimal, anything else "".
std::string TextField(const core::Json& json, std::string_view name);

// The member as an integer: a number, or a text holding a decimal integer; `fallback` otherwise.
int64_t IntField(const core::Json& json, std::string_view name, int64_t fallback = 0);

}  // namespace quillon::dnsprov

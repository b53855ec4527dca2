// The program's one JSON form: compact, object keys in ascending byte order, and <, >, & (and the
// line and paragraph separators) escaped, so stored and sent JSON is byte-for-byte stable.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quillon::core {

using Json = nlohmann::json;

std::string ToJson(const Json& value);

// Parses a JSON text; the error says where the text stopped making sense.
Result<Json> ParseJson(std::string_view text);

// A JSON object's member as text: the text itself for a string, empty when missing or not a text.
std::string JsonText(const Json& object, std::string_view key);

}  // namespace quillon::core

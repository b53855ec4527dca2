#include "core/json.h"

#include <exception>

#include "core/secret_values.h"

namespace quillon::core {

std::string ToJson(const Json& value) {
  // nlohmann's objects are ordered maps, so keys already come out in byte order.
  const std::string raw = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size() + raw.size() / 16);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // These characters can only occur inside strings, never in the JSON structure itself.
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Result<Json> ParseJson(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    // The decoder quotes the token it stopped in, which may be most of a huge answer or a
    // secret it echoed: at most an excerpt, masked, stays in the text.
    return Fail(AnswerExcerpt(e.what()));
  }
}

std::string JsonText(const Json& object, std::string_view key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace quillon::core

// Environment readers for provider settings: a variable's value or the content of the file its
// "_FILE" twin names, and typed getters that fall back to a default when the text does not parse.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result.h"
#include "core/time.h"

namespace quillon::acme {

// The variable's value; when it is empty, the content of the file named by `<name>_FILE` with one
// trailing newline removed. An unreadable file is logged (untagged) and reads as "".
std::string GetOrFile(std::string_view name);

// Parsers used by the typed getters.
core::Result<int> ParseInteger(std::string_view text);            // decimal, optional sign
core::Result<core::Duration> ParseSecond(std::string_view text);  // "unsupported value: %d"
core::Result<std::string> ParseString(std::string_view text);     // "empty string"
core::Result<bool> ParseBoolean(std::string_view text);           // core::ParseBool's texts

template <typename T>
using EnvParser = std::function<core::Result<T>(std::string_view)>;

// GetOrFile(name) parsed by `parse`, or `fallback` when it is empty or does not parse.
template <typename T>
T GetOrDefault(std::string_view name, T fallback, const std::type_identity_t<EnvParser<T>>& parse) {
  auto parsed = parse(GetOrFile(name));
  return parsed ? std::move(*parsed) : std::move(fallback);
}

int GetOrDefaultInt(std::string_view name, int fallback);
core::Duration GetOrDefaultSecond(std::string_view name, core::Duration fallback);
std::string GetOrDefaultString(std::string_view name, std::string fallback);
bool GetOrDefaultBool(std::string_view name, bool fallback);

// The first non-empty of GetOrFile(main) and GetOrFile(each fallback name), in that order.
std::string GetFirstNonEmpty(std::string_view main, std::initializer_list<std::string_view> names);

// The first non-empty text of `main` and then `names`, parsed; `fallback` when every one is empty
// or the text found does not parse (a later name is not tried then).
template <typename T>
T GetOneWithFallback(std::string_view main, T fallback,
                     const std::type_identity_t<EnvParser<T>>& parse,
                     std::initializer_list<std::string_view> names) {
  auto parsed = parse(GetFirstNonEmpty(main, names));
  return parsed ? std::move(*parsed) : std::move(fallback);
}

}  // namespace quillon::acme

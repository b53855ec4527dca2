// ASCII case rules for protocol text (names, header fields, keys): bytes outside A-Z stay as they
// are, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace quillon::core {

// `text` with A-Z turned into a-z.
std::string AsciiLower(std::string_view text);

// Equal when A-Z and a-z are taken as the same.
bool EqualFold(std::string_view a, std::string_view b);

// `text` without blanks, tabs, carriage returns and line feeds at either end.
std::string_view TrimSpace(std::string_view text);

}  // namespace quillon::core

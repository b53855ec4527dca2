// Terminal column widths of UTF-8 text, for aligning tables of mixed Latin and CJK text.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillon::core {

// Columns one code point occupies: 2 for East Asian Wide and Fullwidth, 0 for combining marks,
// format characters and control characters, 1 for everything else.
int RuneWidth(char32_t rune);

// Length in bytes of the terminal control sequence "ESC [ ... <final>" that starts at text[pos],
// or 0 when none starts there. Such sequences (colours) take no columns.
std::size_t EscapeSequenceLength(std::string_view text, std::size_t pos);

// Columns `utf8` occupies on a terminal. An invalid byte counts as one column (it shows as a
// replacement character).
std::size_t DisplayWidth(std::string_view utf8);

}  // namespace quillon::core

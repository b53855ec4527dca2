// UTF-8 decoding shared by the formatter and the table renderer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillon::core {

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;     // kRuneError for an invalid sequence
  std::size_t size;  // bytes consumed, at least 1
  bool valid;
};

// Decodes the code point that starts at text[pos] (pos < text.size()).
DecodedRune DecodeRune(std::string_view text, std::size_t pos);

std::size_t RuneCount(std::string_view text);

// The first `count` code points of `text` (all of it when it is shorter).
std::string_view FirstRunes(std::string_view text, std::size_t count);

void AppendRune(std::string& out, char32_t rune);

}  // namespace quillon::core

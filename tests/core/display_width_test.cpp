#include "core/display_width.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon::core {
namespace {

TEST(DisplayWidthTest, CountsColumnsOfMixedText) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"Token", 5},
      {"域名", 4},  // CJK ideographs
      {"证书开始时间", 12},
      {"한국어", 6},               // Hangul syllables
      {"カタカナ", 8},             // katakana
      {"\u3000", 2},               // ideographic space
      {"\u3002", 2},               // ideographic full stop
      {"ＡＢ", 4},                 // fullwidth forms
      {"ｱ", 1},                    // halfwidth katakana
      {"\U0001F600", 2},           // emoji
      {"\U00020000", 2},           // plane 2 ideograph
      {"e\u0301", 1},              // combining acute accent
      {"a\u200Bb", 2},             // zero width space
      {"\u200D", 0},               // zero width joiner
      {"\uFE0F", 0},               // variation selector 16
      {"é ü ß", 5},                // Latin-1 letters stay narrow
      {"\u2500", 1},               // box drawing (ambiguous width) counts 1
      {"\x1b[31m红色\x1b[0m", 4},  // colour sequences take no columns
      {"\x1b[1;32mok\x1b[m", 2},
      {"a\tb", 2},      // control characters print nothing
      {"a\xFF", 2},     // an invalid byte shows as one replacement character
      {"\xE4\xB8", 2},  // a truncated sequence: two invalid bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
  }
}

TEST(DisplayWidthTest, RangeBoundaries) {
  // Both ends of table ranges, and the code points just outside them.
  EXPECT_EQ(RuneWidth(0x10FF), 1);
  EXPECT_EQ(RuneWidth(0x1100), 2);  // Hangul leading consonants
  EXPECT_EQ(RuneWidth(0x115F), 2);
  EXPECT_EQ(RuneWidth(0x1160), 0);  // conjoining vowels
  EXPECT_EQ(RuneWidth(0x4DFF), 1);  // hexagram symbols sit between two wide blocks
  EXPECT_EQ(RuneWidth(0x4E00), 2);
  EXPECT_EQ(RuneWidth(0x9FFF), 2);
  EXPECT_EQ(RuneWidth(0xFF00), 1);
  EXPECT_EQ(RuneWidth(0xFF01), 2);
  EXPECT_EQ(RuneWidth(0xFF60), 2);
  EXPECT_EQ(RuneWidth(0xFF61), 1);
  EXPECT_EQ(RuneWidth(0x0300), 0);
  EXPECT_EQ(RuneWidth(0x036F), 0);
  EXPECT_EQ(RuneWidth(0x0370), 1);
  EXPECT_EQ(RuneWidth(0x00AD), 1);  // soft hyphen is drawn
  EXPECT_EQ(RuneWidth(0x3FFFD), 2);
  EXPECT_EQ(RuneWidth(0x3FFFE), 1);
  EXPECT_EQ(RuneWidth(0x10FFFF), 1);
}

TEST(DisplayWidthTest, EscapeSequenceLength) {
  EXPECT_EQ(EscapeSequenceLength("\x1b[0m", 0), 4u);
  EXPECT_EQ(EscapeSequenceLength("x\x1b[1;31mx", 1), 7u);
  EXPECT_EQ(EscapeSequenceLength("\x1b[31", 0), 0u);  // unterminated
  EXPECT_EQ(EscapeSequenceLength("\x1b", 0), 0u);
  EXPECT_EQ(EscapeSequenceLength("\x1bX", 0), 0u);
  EXPECT_EQ(EscapeSequenceLength("[0m", 0), 0u);
}

}  // namespace
}  // namespace quillon::core

/*
 * Checks the text table by comparing its rendered output with the exact frame expected. Each test
 * sets a header first, then rows and column settings, and renders at the end, so it covers widths,
 * alignment, wrapping, merging and sorting as they appear together. Widths are display columns,
 * not bytes or characters: a CJK character takes two. Longer outputs are split into lines, of
 * which the first three are rule, header and rule, so the body starts at index 3.
 */
#include "app/text_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "core/display_width.h"

namespace quillon::app {
namespace {

// Render ends without a newline, so the last element is the closing rule. getline would not add an
// empty element for a final newline either, so that difference is seen only where whole texts are
// compared.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Headers are put in upper case. A column is as wide as its widest cell plus a space on either
// side: "例子.com" takes 2*2+4 = 8 columns, hence 10 dashes.
TEST(TextTableTest, RendersFrameHeaderAndBody) {
  TextTable table;
  table.SetHeader({"ID", "Token", "域名"});
  table.AppendRow({int64_t{1}, "abc", "例子.com"});
  table.AppendRow({int64_t{10}, "longer-token", "x"});
  EXPECT_EQ(table.Render(),
            "+----+--------------+----------+\n"
            "| ID | TOKEN        | 域名     |\n"
            "+----+--------------+----------+\n"
            "|  1 | abc          | 例子.com |\n"
            "| 10 | longer-token | x        |\n"
            "+----+--------------+----------+");
}

// The rule below the header also closes the table; a second one straight after it would be wrong.
TEST(TextTableTest, EmptyBodyHasOneClosingRule) {
  TextTable table;
  table.SetHeader({"ID", "订单状态", "order_expire"});
  EXPECT_EQ(table.Render(),
            "+----+----------+--------------+\n"
            "| ID | 订单状态 | ORDER_EXPIRE |\n"
            "+----+----------+--------------+");
}

TEST(TextTableTest, AlignmentFollowsNumbersAndSettings) {
  TextTable table;
  table.SetHeader({"n", "mixed", "left", "right"});
  // One text cell in "mixed" is enough to left-align its numbers as well; "left" holds just
  // numbers and needs its setting to override the default.
  table.AppendRow({int64_t{1000}, int64_t{5}, int64_t{7}, "ab"});
  table.AppendRow({int64_t{-3}, "text", int64_t{12345}, "c"});
  table.SetColumnConfig(2, {.align = Align::kLeft});
  table.SetColumnConfig(3, {.align = Align::kRight});
  // Only a column of numbers alone is right-aligned by default, its header too.
  EXPECT_EQ(table.Render(),
            "+------+-------+-------+-------+\n"
            "|    N | MIXED | LEFT  | RIGHT |\n"
            "+------+-------+-------+-------+\n"
            "| 1000 | 5     | 7     |    ab |\n"
            "|   -3 | text  | 12345 |     c |\n"
            "+------+-------+-------+-------+");
}

TEST(TextTableTest, MultiLineCellsPadTheRow) {
  TextTable table;
  table.SetHeader({"名称", "示例"});
  // Wrapping counts display columns: three CJK characters do not fit in 5 columns.
  table.SetColumnConfig(0, {.max_width = 5});
  // "a\nbcdefg\n" gives four lines: "a", then "bcd" and "efg" by wrapping at 3, then an empty one
  // after the final newline. The first column has two lines and is padded with blanks. The column
  // itself is 4 wide because of its header.
  table.SetColumnConfig(1, {.max_width = 3});
  table.AppendRow({"中文字符", "a\nbcdefg\n"});
  // Headers are labels and stay whole, even beyond the maximum width.
  EXPECT_EQ(table.Render(),
            "+------+------+\n"
            "| 名称 | 示例 |\n"
            "+------+------+\n"
            "| 中文 | a    |\n"
            "| 字符 | bcd  |\n"
            "|      | efg  |\n"
            "|      |      |\n"
            "+------+------+");
}

TEST(TextTableTest, WrapsLongValueAtMaxWidth) {
  TextTable table;
  table.SetHeader({"字段", "值"});
  table.SetColumnConfig(1, {.max_width = 120, .align = Align::kLeft});
  const std::string value(300, 'v');
  table.AppendRow({"申请配置", value});
  const std::vector<std::string> lines = SplitLines(table.Render());
  ASSERT_EQ(lines.size(), 7u);  // rule, header, rule, three value lines, rule
  // 300 characters wrap into 120, 120 and 60. The label stands on the first line alone, and the
  // last line is padded to the full 120.
  EXPECT_EQ(lines[3], "| 申请配置 | " + std::string(120, 'v') + " |");
  EXPECT_EQ(lines[4], "|          | " + std::string(120, 'v') + " |");
  EXPECT_EQ(lines[5], "|          | " + std::string(60, 'v') + std::string(60, ' ') + " |");
}

TEST(TextTableTest, WrappingKeepsCodePointsAndMarksWhole) {
  TextTable table;
  table.SetHeader({"x"});
  table.SetColumnConfig(0, {.max_width = 2});
  // "é" as e + combining accent stays on one line; a colour sequence is not cut.
  table.AppendRow({"ae\u0301b\x1b[31mcd\x1b[0m中"});
  // With two columns per line, "a" and "é" fill the first. The colour sequences take no width, so
  // "b" and "c" share the second. "d" leaves one column free, too little for "中", which moves to a
  // line of its own.
  const std::vector<std::string> lines = SplitLines(table.Render());
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[3], "| ae\u0301 |");
  EXPECT_EQ(lines[4], "| b\x1b[31mc |");
  EXPECT_EQ(lines[5], "| d\x1b[0m  |");
  EXPECT_EQ(lines[6], "| 中 |");
}

TEST(TextTableTest, AutoMergeBlanksRepeatsInARun) {
  TextTable table;
  table.SetHeader({"k", "v"});
  table.SetColumnConfig(1, {.auto_merge = true});
  // The last "x" is shown again because "y" ended the run before it. The first column repeats "r"
  // in every row, as merging is set per column.
  for (const char* v : {"x", "x", "x", "y", "x"}) table.AppendRow({"r", v});
  EXPECT_EQ(table.Render(),
            "+---+---+\n"
            "| K | V |\n"
            "+---+---+\n"
            "| r | x |\n"
            "| r |   |\n"
            "| r |   |\n"
            "| r | y |\n"
            "| r | x |\n"
            "+---+---+");
}

// Cells compare as text even when they are numbers, so 10 comes before 2. The two rows with 2 keep
// the order in which they were added.
TEST(TextTableTest, SortsByCellTextStably) {
  TextTable table;
  table.SetHeader({"ID", "tag"});
  table.AppendRow({int64_t{2}, "first"});
  table.AppendRow({int64_t{10}, "b"});
  table.AppendRow({int64_t{1}, "c"});
  table.AppendRow({int64_t{2}, "second"});
  table.SortByColumn(0);
  EXPECT_EQ(table.Render(),
            "+----+--------+\n"
            "| ID | TAG    |\n"
            "+----+--------+\n"
            "|  1 | c      |\n"
            "| 10 | b      |\n"
            "|  2 | first  |\n"
            "|  2 | second |\n"
            "+----+--------+");
}

// The UTF-8 bytes of "中" are above 0x7F. Compared as signed chars they would be negative and sort
// before "A".
TEST(TextTableTest, SortComparesBytesUnsigned) {
  TextTable table;
  table.SetHeader({"name"});
  for (const char* v : {"中", "z", "A", "a"}) table.AppendRow({v});
  table.SortByColumn(0);
  const std::vector<std::string> lines = SplitLines(table.Render());
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[3], "| A    |");
  EXPECT_EQ(lines[4], "| a    |");
  EXPECT_EQ(lines[5], "| z    |");
  EXPECT_EQ(lines[6], "| 中   |");
}

TEST(TextTableTest, RendersTenThousandRowsQuickly) {
  TextTable table;
  table.SetHeader({"ID", "Token", "域名", "订单状态"});
  constexpr int kRows = 10000;
  for (int i = 0; i < kRows; ++i) {
    table.AppendRow(
        {int64_t{i}, "token-" + std::to_string(i), "例子" + std::to_string(i) + ".com", "已签发"});
  }
  // The clock starts after the rows are added, so the limit applies to rendering alone. It is
  // generous, meant to catch growth far beyond linear rather than small slowdowns.
  const auto start = std::chrono::steady_clock::now();
  const std::string text = table.Render();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  const std::vector<std::string> lines = SplitLines(text);
  // The four extra lines are three rules and the header.
  ASSERT_EQ(lines.size(), kRows + 4u);
  const std::size_t width = core::DisplayWidth(lines[0]);
  // ASSERT stops at the first uneven line, where EXPECT could print thousands of failures.
  for (const std::string& line : lines) ASSERT_EQ(core::DisplayWidth(line), width) << line;
}

}  // namespace
}  // namespace quillon::app

// The framed text tables of the listings and catalogues:
//
//   +----+-------+
//   | ID | TOKEN |
//   +----+-------+
//   |  1 | abc   |
//   +----+-------+
//
// Widths are terminal columns, so CJK text lines up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillon::app {

enum class Align { kDefault, kLeft, kRight };

struct ColumnConfig {
  std::size_t max_width = 0;  // 0: no limit; else lines are broken at this many columns
  Align align = Align::kDefault;
  bool auto_merge = false;  // blank the repeats in a run of equal adjacent body cells
};

using Cell = std::variant<std::string, int64_t>;

class TextTable {
 public:
  // Header texts are shown with ASCII letters upper-cased.
  void SetHeader(std::vector<std::string> header);
  // A row shorter than the table is completed with empty texts.
  void AppendRow(std::vector<Cell> row);
  void SetColumnConfig(std::size_t column, ColumnConfig config);
  // Stable sort of the body rows by the text of one column, byte by byte ascending (numbers by
  // their decimal text, so 10 comes before 2).
  void SortByColumn(std::size_t column);

  // The whole table, lines separated by "\n", without a final newline.
  std::string Render() const;
  // The same text handed to `write` in pieces, so that a table of thousands of rows is never held
  // whole.
  void Render(const std::function<void(std::string_view)>& write) const;

 private:
  struct StoredCell {
    std::string text;
    bool number = false;
  };
  using Row = std::vector<StoredCell>;

  std::size_t ColumnCount() const;

  std::vector<std::string> header_;
  std::vector<Row> rows_;
  std::vector<ColumnConfig> configs_;
};

}  // namespace quillon::app

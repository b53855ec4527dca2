#include "app/text_table.h"

#include <algorithm>
#include <string_view>

#include "core/display_width.h"
#include "core/utf8.h"

namespace quillon::app {
namespace {

using Lines = std::vector<std::string_view>;

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Breaks one line (no "\n") into pieces of at most max_width columns without splitting a code
// point or a colour sequence. Zero-width marks stay with the character before them; a single
// character wider than the limit gets a line of its own.
void WrapLine(std::string_view line, std::size_t max_width, Lines& out) {
  if (max_width == 0 || core::DisplayWidth(line) <= max_width) {
    out.push_back(line);
    return;
  }
  std::size_t start = 0;
  std::size_t width = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t size = core::EscapeSequenceLength(line, pos);
    std::size_t w = 0;
    if (size == 0) {
      const core::DecodedRune r = core::DecodeRune(line, pos);
      size = r.size;
      w = r.valid ? static_cast<std::size_t>(core::RuneWidth(r.rune)) : 1;
    }
    if (w > 0 && width > 0 && width + w > max_width) {
      out.push_back(line.substr(start, pos - start));
      start = pos;
      width = 0;
    }
    width += w;
    pos += size;
  }
  out.push_back(line.substr(start));
}

// The display lines of a cell: its own line breaks, then wrapping. An empty text is one empty
// line. The views point into `text`.
void CellLines(std::string_view text, std::size_t max_width, Lines& out) {
  out.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    WrapLine(text.substr(start, nl == std::string_view::npos ? nl : nl - start), max_width, out);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

void AppendRule(const std::vector<std::size_t>& widths, std::string& out) {
  out += '+';
  for (const std::size_t w : widths) {
    out.append(w + 2, '-');
    out += '+';
  }
}

// One row, as tall as its tallest cell; shorter cells are padded with blank lines.
void AppendLines(const std::vector<Lines>& cells, const std::vector<std::size_t>& widths,
                 const std::vector<bool>& right, std::string& out) {
  std::size_t height = 1;
  for (const Lines& lines : cells) height = std::max(height, lines.size());
  for (std::size_t i = 0; i < height; ++i) {
    out += '\n';
    for (std::size_t c = 0; c < widths.size(); ++c) {
      const std::string_view text = i < cells[c].size() ? cells[c][i] : std::string_view();
      const std::size_t pad = widths[c] - core::DisplayWidth(text);
      out += "| ";
      if (right[c]) out.append(pad, ' ');
      out += text;
      if (!right[c]) out.append(pad, ' ');
      out += ' ';
    }
    out += '|';
  }
}

}  // namespace

void TextTable::SetHeader(std::vector<std::string> header) { header_ = std::move(header); }

void TextTable::AppendRow(std::vector<Cell> row) {
  Row stored;
  stored.reserve(row.size());
  for (Cell& cell : row) {
    if (const auto* number = std::get_if<int64_t>(&cell)) {
      stored.push_back({std::to_string(*number), true});
    } else {
      stored.push_back({std::move(std::get<std::string>(cell)), false});
    }
  }
  rows_.push_back(std::move(stored));
}

void TextTable::SetColumnConfig(std::size_t column, ColumnConfig config) {
  if (configs_.size() <= column) configs_.resize(column + 1);
  configs_[column] = config;
}

void TextTable::SortByColumn(std::size_t column) {
  static const std::string kEmpty;
  const auto text = [&](const Row& row) -> const std::string& {
    return column < row.size() ? row[column].text : kEmpty;
  };
  // std::string compares through char_traits<char>, which orders bytes as unsigned values.
  std::stable_sort(rows_.begin(), rows_.end(),
                   [&](const Row& a, const Row& b) { return text(a) < text(b); });
}

std::size_t TextTable::ColumnCount() const {
  std::size_t count = header_.size();
  for (const Row& row : rows_) count = std::max(count, row.size());
  return count;
}

std::string TextTable::Render() const {
  const std::size_t columns = ColumnCount();
  std::vector<ColumnConfig> configs = configs_;
  configs.resize(columns);

  std::vector<bool> right(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    bool all_numbers = !rows_.empty();
    for (const Row& row : rows_) all_numbers = all_numbers && c < row.size() && row[c].number;
    const Align align = configs[c].align;
    right[c] = align == Align::kRight || (align == Align::kDefault && all_numbers);
  }

  std::vector<std::string> header(columns);
  std::vector<Lines> header_lines(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    if (c < header_.size()) header[c] = UpperAscii(header_[c]);
    CellLines(header[c], 0, header_lines[c]);  // labels are not wrapped
  }

  // Cell lines of the whole body; the views point into rows_, so no text is copied.
  static const std::string kEmpty;
  const auto text_at = [&](std::size_t r, std::size_t c) -> const std::string& {
    return c < rows_[r].size() ? rows_[r][c].text : kEmpty;
  };
  std::vector<std::vector<Lines>> body(rows_.size(), std::vector<Lines>(columns));
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const std::string& text = text_at(r, c);
      const bool repeat = configs[c].auto_merge && r > 0 && text_at(r - 1, c) == text;
      CellLines(repeat ? kEmpty : text, configs[c].max_width, body[r][c]);
    }
  }

  std::vector<std::size_t> widths(columns, 0);
  const auto widen = [&](const std::vector<Lines>& cells) {
    for (std::size_t c = 0; c < columns; ++c) {
      for (const std::string_view line : cells[c]) {
        widths[c] = std::max(widths[c], core::DisplayWidth(line));
      }
    }
  };
  widen(header_lines);
  for (const auto& row : body) widen(row);

  std::string out;
  AppendRule(widths, out);
  AppendLines(header_lines, widths, right, out);
  out += '\n';
  AppendRule(widths, out);
  if (!rows_.empty()) {
    for (const auto& row : body) AppendLines(row, widths, right, out);
    out += '\n';
    AppendRule(widths, out);
  }
  return out;
}

}  // namespace quillon::app

#include "app/text_table.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "core/display_width.h"
#include "core/utf8.h"

namespace quillon::app {
namespace {

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// One display line of a cell and its width in terminal columns.
struct Piece {
  std::string_view text;
  std::size_t width = 0;
};

// Breaks one line (no "\n") into pieces of at most max_width columns without splitting a code
// point or a colour sequence. Zero-width marks stay with the character before them; a single
// character wider than the limit gets a line of its own.
void WrapLine(std::string_view line, std::size_t max_width, std::vector<Piece>& out) {
  const std::size_t line_width = core::DisplayWidth(line);
  if (max_width == 0 || line_width <= max_width) {
    out.push_back({line, line_width});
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
      const std::string_view piece = line.substr(start, pos - start);
      out.push_back({piece, core::DisplayWidth(piece)});
      start = pos;
      width = 0;
    }
    width += w;
    pos += size;
  }
  const std::string_view piece = line.substr(start);
  out.push_back({piece, core::DisplayWidth(piece)});
}

// The display lines of a grid of cells, row by row, in one array (a listing has tens of thousands
// of cells): cell i has the pieces [first[i], first[i + 1]). The views point into the cell texts.
struct CellLines {
  std::vector<Piece> pieces;
  std::vector<std::size_t> first{0};

  std::span<const Piece> Cell(std::size_t i) const {
    return std::span(pieces).subspan(first[i], first[i + 1] - first[i]);
  }

  // Appends one cell: its own line breaks, then wrapping. An empty text is one empty line.
  void AddCell(std::string_view text, std::size_t max_width) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t nl = text.find('\n', start);
      WrapLine(text.substr(start, nl == std::string_view::npos ? nl : nl - start), max_width,
               pieces);
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    first.push_back(pieces.size());
  }
};

std::size_t RuleLength(const std::vector<std::size_t>& widths) {
  std::size_t length = 1;
  for (const std::size_t w : widths) length += w + 3;
  return length;
}

void AppendRule(const std::vector<std::size_t>& widths, std::string& out) {
  out += '+';
  for (const std::size_t w : widths) {
    out.append(w + 2, '-');
    out += '+';
  }
}

// The number of display lines of row `row`: as many as its tallest cell has.
std::size_t RowHeight(const CellLines& cells, std::size_t row, std::size_t columns) {
  std::size_t height = 1;
  for (std::size_t c = 0; c < columns; ++c) {
    height = std::max(height, cells.Cell(row * columns + c).size());
  }
  return height;
}

// One row, as tall as its tallest cell; shorter cells are padded with blank lines.
void AppendLines(const CellLines& cells, std::size_t row, const std::vector<std::size_t>& widths,
                 const std::vector<bool>& right, std::string& out) {
  const std::size_t columns = widths.size();
  const std::size_t height = RowHeight(cells, row, columns);
  for (std::size_t i = 0; i < height; ++i) {
    out += '\n';
    for (std::size_t c = 0; c < columns; ++c) {
      const auto lines = cells.Cell(row * columns + c);
      const Piece piece = i < lines.size() ? lines[i] : Piece{};
      const std::size_t pad = widths[c] - piece.width;
      out += "| ";
      if (right[c]) out.append(pad, ' ');
      out += piece.text;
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
  CellLines header_lines;
  for (std::size_t c = 0; c < columns; ++c) {
    if (c < header_.size()) header[c] = UpperAscii(header_[c]);
    header_lines.AddCell(header[c], 0);  // labels are not wrapped
  }

  // Cell lines of the whole body; the views point into rows_, so no text is copied.
  static const std::string kEmpty;
  const auto text_at = [&](std::size_t r, std::size_t c) -> const std::string& {
    return c < rows_[r].size() ? rows_[r][c].text : kEmpty;
  };
  CellLines body;
  body.pieces.reserve(rows_.size() * columns);
  body.first.reserve(rows_.size() * columns + 1);
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const std::string& text = text_at(r, c);
      const bool repeat = configs[c].auto_merge && r > 0 && text_at(r - 1, c) == text;
      body.AddCell(repeat ? kEmpty : text, configs[c].max_width);
    }
  }

  // Column widths, and the bytes that multi-byte text adds to the lines beyond their widths.
  std::vector<std::size_t> widths(columns, 0);
  std::size_t extra_bytes = 0;
  for (const CellLines* cells : {&header_lines, &body}) {
    for (std::size_t i = 0; i + 1 < cells->first.size(); ++i) {
      for (const Piece& piece : cells->Cell(i)) {
        widths[i % columns] = std::max(widths[i % columns], piece.width);
        if (piece.text.size() > piece.width) extra_bytes += piece.text.size() - piece.width;
      }
    }
  }

  std::size_t lines = 3 + RowHeight(header_lines, 0, columns);
  for (std::size_t r = 0; r < rows_.size(); ++r) lines += RowHeight(body, r, columns);
  std::string out;
  out.reserve(lines * (RuleLength(widths) + 1) + extra_bytes);
  AppendRule(widths, out);
  AppendLines(header_lines, 0, widths, right, out);
  out += '\n';
  AppendRule(widths, out);
  if (!rows_.empty()) {
    for (std::size_t r = 0; r < rows_.size(); ++r) AppendLines(body, r, widths, right, out);
    out += '\n';
    AppendRule(widths, out);
  }
  return out;
}

}  // namespace quillon::app

#include "app/text_table.h"

#include <algorithm>
#include <cstdint>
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

// The display lines of a grid of cells, row by row. Most cells are one line that needs no
// wrapping and are kept as their width alone (a listing has tens of thousands of cells); the lines
// of the others are listed, as views into the cell texts.
class CellLines {
 public:
  // Appends one cell: its own line breaks, then wrapping. An empty text is one empty line.
  void AddCell(std::string_view text, std::size_t max_width) {
    if (text.find('\n') == std::string_view::npos) {
      const std::size_t width = core::DisplayWidth(text);
      if ((max_width == 0 || width <= max_width) && width < kListed) {
        cells_.push_back(static_cast<uint32_t>(width));
        return;
      }
    }
    cells_.push_back(kListed | static_cast<uint32_t>(first_.size() - 1));
    std::size_t start = 0;
    for (;;) {
      const std::size_t nl = text.find('\n', start);
      WrapLine(text.substr(start, nl == std::string_view::npos ? nl : nl - start), max_width,
               pieces_);
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    first_.push_back(pieces_.size());
  }

  // The lines of cell i, whose text is `text`; `single` holds the line of a one-line cell.
  std::span<const Piece> Lines(std::size_t i, std::string_view text, Piece& single) const {
    const uint32_t cell = cells_[i];
    if ((cell & kListed) == 0) {
      single = {text, cell};
      return {&single, 1};
    }
    const std::size_t k = cell & ~kListed;
    return std::span(pieces_).subspan(first_[k], first_[k + 1] - first_[k]);
  }

  void Reserve(std::size_t cells) { cells_.reserve(cells); }

 private:
  static constexpr uint32_t kListed = uint32_t{1} << 31;
  std::vector<uint32_t> cells_;  // the width of a one-line cell, or kListed | its index in first_
  std::vector<Piece> pieces_;
  std::vector<std::size_t> first_{0};
};

void AppendRule(const std::vector<std::size_t>& widths, std::string& out) {
  out += '+';
  for (const std::size_t w : widths) {
    out.append(w + 2, '-');
    out += '+';
  }
}

// One row, as tall as its tallest cell; shorter cells are padded with blank lines.
void AppendLines(const std::vector<std::span<const Piece>>& cells,
                 const std::vector<std::size_t>& widths, const std::vector<bool>& right,
                 std::string& out) {
  std::size_t height = 1;
  for (const auto& lines : cells) height = std::max(height, lines.size());
  for (std::size_t i = 0; i < height; ++i) {
    out += '\n';
    for (std::size_t c = 0; c < widths.size(); ++c) {
      const Piece piece = i < cells[c].size() ? cells[c][i] : Piece{};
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

// Output is handed on in pieces of about this size.
constexpr std::size_t kChunk = 64 * 1024;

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
  std::string out;
  Render([&](std::string_view piece) { out += piece; });
  return out;
}

void TextTable::Render(const std::function<void(std::string_view)>& write) const {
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

  // Cell lines of the whole body; they point into rows_, so no text is copied.
  static const std::string kEmpty;
  const auto text_at = [&](std::size_t r, std::size_t c) -> const std::string& {
    const std::string& text = c < rows_[r].size() ? rows_[r][c].text : kEmpty;
    const bool repeat = configs[c].auto_merge && r > 0 &&
                        (c < rows_[r - 1].size() ? rows_[r - 1][c].text : kEmpty) == text;
    return repeat ? kEmpty : text;
  };
  CellLines body;
  body.Reserve(rows_.size() * columns);
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    for (std::size_t c = 0; c < columns; ++c) body.AddCell(text_at(r, c), configs[c].max_width);
  }

  // The lines of one row at a time.
  std::vector<std::span<const Piece>> cells(columns);
  std::vector<Piece> singles(columns);
  const auto header_row = [&]() -> const auto& {
    for (std::size_t c = 0; c < columns; ++c)
      cells[c] = header_lines.Lines(c, header[c], singles[c]);
    return cells;
  };
  const auto body_row = [&](std::size_t r) -> const auto& {
    for (std::size_t c = 0; c < columns; ++c) {
      cells[c] = body.Lines(r * columns + c, text_at(r, c), singles[c]);
    }
    return cells;
  };

  std::vector<std::size_t> widths(columns, 0);
  const auto widen = [&](const std::vector<std::span<const Piece>>& row) {
    for (std::size_t c = 0; c < columns; ++c) {
      for (const Piece& piece : row[c]) widths[c] = std::max(widths[c], piece.width);
    }
  };
  widen(header_row());
  for (std::size_t r = 0; r < rows_.size(); ++r) widen(body_row(r));

  std::string out;
  out.reserve(kChunk);
  AppendRule(widths, out);
  AppendLines(header_row(), widths, right, out);
  out += '\n';
  AppendRule(widths, out);
  if (!rows_.empty()) {
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      AppendLines(body_row(r), widths, right, out);
      if (out.size() >= kChunk) {
        write(out);
        out.clear();
      }
    }
    out += '\n';
    AppendRule(widths, out);
  }
  write(out);
}

}  // namespace quillon::app

/*
 * Finds and decodes PEM blocks in surrounding text and writes DER bytes as PEM. The search tries
 * each BEGIN marker at the start of a line and moves on when the block there is malformed, so bad
 * blocks are passed over rather than reported. On success the caller's view is moved past the
 * block, which lets repeated calls walk a bundle. The decoder ignores white space inside the
 * base64 but is strict about padding.
 */
#include "crypto/pem.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quillon::crypto {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Standard base64 with padding; white space anywhere is ignored.
std::optional<std::string> DecodeBase64(std::string_view text) {
  static constexpr auto kValues = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
      values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
    return values;
  }();
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int count = 0;    // characters in the current group of four
  int padding = 0;  // '=' seen; only more '=' may follow
  for (const char c : text) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      // Padding needs at least two characters in the current group and may not take it beyond
      // four: "TQ==" reaches 2 + 2, while a third '=' would make 5. Right after a full group
      // `count` is 0, so '=' is refused there.
      if (count < 2 || ++padding + count > 4) return std::nullopt;
      continue;
    }
    const int8_t value = kValues[static_cast<unsigned char>(c)];
    if (value < 0 || padding > 0) return std::nullopt;
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>(group >> 8);
      out += static_cast<char>(group);
      group = 0;
      count = 0;
    }
  }
  if (padding > 0) {
    // Catches padding that stops early, such as "TQ=" with 2 + 1.
    if (count + padding != 4) return std::nullopt;
    if (count == 2) {
      out += static_cast<char>(group >> 4);
    } else {
      // Three characters carry 18 bits, two of them spare: "TWE=" gives 79236, and shifting by 10
      // and by 2 leaves the bytes 77 and 97, "Ma".
      out += static_cast<char>(group >> 10);
      out += static_cast<char>(group >> 2);
    }
  } else if (count != 0) {
    return std::nullopt;
  }
  return out;
}

// The block whose BEGIN line starts at text[begin], if it is well formed; `after` is set to the
// position just past its END line.
std::optional<PemBlock> BlockAt(std::string_view text, std::size_t begin, std::size_t& after) {
  const std::size_t type_start = begin + kBegin.size();
  // A missing newline gives npos, which min turns into the end of the text.
  const std::size_t line_end = std::min(text.find('\n', type_start), text.size());
  const std::string_view line = text.substr(type_start, line_end - type_start);
  const std::size_t dashes = line.find(kDashes);
  // Only white space may follow the closing dashes, which admits the '\r' of CRLF text.
  if (dashes == std::string_view::npos ||
      !TrimSpace(line.substr(dashes + kDashes.size())).empty()) {
    return std::nullopt;
  }
  const std::string type(line.substr(0, dashes));

  // The END line must repeat the same label, so a block cannot be closed by another type's END.
  const std::string end_line = std::string(kEnd) + type + std::string(kDashes);
  std::size_t body_start = std::min(line_end + 1, text.size());
  const std::size_t end = text.find(end_line, body_start);
  // Only the first match is considered: if it does not start a line, the whole block counts as
  // malformed.
  if (end == std::string_view::npos || (end > 0 && text[end - 1] != '\n')) return std::nullopt;

  // RFC 1421 header lines ("Name: value") come first, closed by an empty line.
  bool had_headers = false;
  while (body_start < end) {
    const std::size_t next = std::min(text.find('\n', body_start), end);
    const std::string_view header = text.substr(body_start, next - body_start);
    // A colon is not a base64 character, so it marks a header line; the first line without one
    // ends the headers.
    if (header.find(':') == std::string_view::npos) break;
    had_headers = true;
    body_start = std::min(next + 1, end);
  }
  if (had_headers && body_start < end) {
    const std::size_t next = std::min(text.find('\n', body_start), end);
    if (TrimSpace(text.substr(body_start, next - body_start)).empty()) {
      body_start = std::min(next + 1, end);
    }
  }

  auto bytes = DecodeBase64(text.substr(body_start, end - body_start));
  if (!bytes) return std::nullopt;
  // Skips the rest of the END line and its newline. A BEGIN directly below then sits at position 0
  // of the shortened view, where NextPemBlock accepts it as a line start.
  after = std::min(text.find('\n', end + end_line.size()), text.size());
  if (after < text.size()) ++after;
  return PemBlock{type, std::move(*bytes)};
}

}  // namespace

// `text` is a by-value view, so the advance made by NextPemBlock stays invisible to the caller.
std::optional<PemBlock> FirstPemBlock(std::string_view text) { return NextPemBlock(text); }

std::optional<PemBlock> NextPemBlock(std::string_view& text) {
  // After a malformed block the search resumes one character on, not past its end, so a good block
  // that begins inside the bad one is still found.
  for (std::size_t pos = text.find(kBegin); pos != std::string_view::npos;
       pos = text.find(kBegin, pos + 1)) {
    if (pos > 0 && text[pos - 1] != '\n') continue;  // BEGIN must start a line
    std::size_t after = 0;
    if (auto block = BlockAt(text, pos, after)) {
      text.remove_prefix(after);
      return block;
    }
  }
  // Emptying the view makes further calls return nullopt too.
  text = {};
  return std::nullopt;
}

std::string EncodePem(std::string_view type, std::string_view der) {
  std::string out = std::string(kBegin) + std::string(type) + std::string(kDashes) + "\n";
  std::size_t line = 0;
  const auto put = [&](char c) {
    out += c;
    // 48 input bytes fill exactly one line; the newline is then already written and `line` is back
    // at 0.
    if (++line == 64) {
      out += '\n';
      line = 0;
    }
  };
  for (std::size_t i = 0; i < der.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, der.size() - i);
    uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      group = (group << 8) | (j < n ? static_cast<unsigned char>(der[i + j]) : 0u);
    }
    put(kAlphabet[(group >> 18) & 0x3F]);
    put(kAlphabet[(group >> 12) & 0x3F]);
    put(n > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=');
    put(n > 2 ? kAlphabet[group & 0x3F] : '=');
  }
  // Ends a partly filled last line. Without this the END marker would not start a line and BlockAt
  // would refuse the block.
  if (line != 0) out += '\n';
  out += std::string(kEnd) + std::string(type) + std::string(kDashes) + "\n";
  return out;
}

}  // namespace quillon::crypto

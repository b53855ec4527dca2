/*
 * Turns bytes into base64 or hex text and base64 text back into bytes. Encoding and decoding each
 * have one shared routine that takes the alphabet, or the lookup table built from it, and a
 * padding flag, so the exported base64 functions only choose those arguments. Decoding stops at
 * the first bad character and reports its byte position in an error instead of returning partial
 * output. Nothing is kept between calls; the tables are constants.
 */
#include "crypto/encoding.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace quillon::crypto {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<int8_t, 256>;

// Inverts an alphabet: the entry for a character is its 6-bit value, and -1 marks characters
// outside the alphabet. Indexing goes through unsigned char because a plain char may be negative.
constexpr Table MakeTable(std::string_view alphabet) {
  Table table{};
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}

constexpr Table kStandardTable = MakeTable(kStandard);
constexpr Table kUrlTable = MakeTable(kUrl);

std::string Encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. Without padding this
  // may be one or two more than needed.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      // Bytes past the end count as zero, so a short last group still fills its characters from
      // the top bits down.
      group = (group << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    out += alphabet[(group >> 18) & 0x3F];
    out += alphabet[(group >> 12) & 0x3F];
    if (n > 1) {
      out += alphabet[(group >> 6) & 0x3F];
    } else if (pad) {
      out += '=';
    }
    if (n > 2) {
      out += alphabet[group & 0x3F];
    } else if (pad) {
      out += '=';
    }
  }
  return out;
}

core::Error Illegal(std::size_t at) {
  return core::Error(fmt::format("illegal base64 data at input byte {}", at));
}

// Decodes `text`; with `padded`, the final group must be filled up with '='. Bits left over in
// the last character are ignored, as most encoders leave them zero but nothing requires it.
core::Result<std::string> Decode(std::string_view text, const Table& table, bool padded) {
  std::size_t data = text.size();
  if (padded) {
    // Points at the start of the incomplete group: a length of 6 reports byte 4.
    if (text.size() % 4 != 0) return core::Fail(Illegal(text.size() / 4 * 4));
    while (data > 0 && text.size() - data < 2 && text[data - 1] == '=') --data;
  }
  std::string out;
  out.reserve(data / 4 * 3 + 2);
  uint32_t group = 0;
  int count = 0;
  for (std::size_t i = 0; i < data; ++i) {
    const int8_t value = table[static_cast<unsigned char>(text[i])];
    // This also refuses '=' wherever it was not stripped, since neither alphabet contains it:
    // "A===" loses two and fails at byte 1.
    if (value < 0) return core::Fail(Illegal(i));
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>(group >> 8);
      out += static_cast<char>(group);
      group = 0;
      count = 0;
    }
  }
  // With padding, a length that is a multiple of four and at most two '=' stripped leave two or
  // three characters in the last group exactly when the padding fits them.
  switch (count) {
    case 1:
      // A lone character carries 6 bits, too few for a byte.
      return core::Fail(Illegal(data - 1));
    case 2:
      // Twelve bits hold one byte and four spare bits: "TQ" is 19 and 16, so 1232 >> 4 = 77, which
      // is 'M'.
      out += static_cast<char>(group >> 4);
      break;
    case 3:
      out += static_cast<char>(group >> 10);
      out += static_cast<char>(group >> 2);
      break;
  }
  return out;
}

}  // namespace

std::string Base64UrlEncode(std::string_view bytes) { return Encode(bytes, kUrl, false); }

core::Result<std::string> Base64UrlDecode(std::string_view text, bool padded) {
  return Decode(text, kUrlTable, padded);
}

std::string Base64Encode(std::string_view bytes) { return Encode(bytes, kStandard, true); }

core::Result<std::string> Base64Decode(std::string_view text) {
  return Decode(text, kStandardTable, true);
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const char c : bytes) {
    // A negative char would shift to a negative index into kHex.
    const auto b = static_cast<unsigned char>(c);
    hex += kHex[b >> 4];
    hex += kHex[b & 0x0F];
  }
  return hex;
}

}  // namespace quillon::crypto

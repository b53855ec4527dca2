/*
 * Supplies the text transformations that the vendors' request signatures are assembled from:
 * percent-encoding, sorted queries and headers, nonces and UTC times. CanonicalHeaders has to run
 * first, as the header-line and name-list functions print what they are given in the order given.
 * Both should get the same canonical list, so that names and lines agree.
 */
#include "cloud/signing.h"

#include <openssl/rand.h>

#include <algorithm>
#include <ctime>

#include "core/ascii.h"
#include "crypto/encoding.h"

namespace quillon::cloud {

std::string PercentEncode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Worst case: each byte turns into three characters.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // char may be signed; without the cast a byte such as 0xE4 could be negative and index outside
    // kHex. As unsigned it gives "%E4".
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                            c == '~' || (keep_slash && c == '/');
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string CanonicalQuery(const Params& params) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(params.size());
  for (const auto& [name, value] : params) {
    encoded.emplace_back(PercentEncode(name), PercentEncode(value));
  }
  // Sorting follows encoding because the order can differ: "/" sorts after "-" when raw, but as
  // "%2F" it sorts before it.
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

HeaderFields CanonicalHeaders(const HeaderFields& headers, bool lower_values) {
  HeaderFields canonical;
  canonical.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    const std::string_view trimmed = core::TrimSpace(value);
    canonical.emplace_back(core::AsciiLower(name),
                           lower_values ? core::AsciiLower(trimmed) : std::string(trimmed));
  }
  // Pairs are compared by name and then value, so repeated names are kept and ordered by value.
  std::sort(canonical.begin(), canonical.end());
  return canonical;
}

std::string CanonicalHeaderLines(const HeaderFields& canonical) {
  std::string lines;
  for (const auto& [name, value] : canonical) {
    lines += name;
    lines += ':';
    lines += value;
    lines += '\n';
  }
  return lines;
}

std::string SignedHeaderNames(const HeaderFields& canonical) {
  std::string names;
  for (const auto& header : canonical) {
    if (!names.empty()) names += ';';
    names += header.first;
  }
  return names;
}

std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  // RAND_bytes returns 1 on success only. The hex result has two characters per byte, so 16 bytes
  // give 32.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    // The generator is seeded by the operating system; a failure here means no entropy at all.
    std::abort();
  }
  return crypto::HexEncode(raw);
}

std::string UtcText(std::chrono::system_clock::time_point at, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  // gmtime_r fills the local struct, so concurrent callers do not share a buffer as they would
  // with gmtime.
  gmtime_r(&seconds, &utc);
  char text[64];
  // The formatted time must fit in 63 characters plus the terminator.
  std::strftime(text, sizeof text, format, &utc);
  return text;
}

std::string IsoUtcSeconds(std::chrono::system_clock::time_point at) {
  return UtcText(at, "%Y-%m-%dT%H:%M:%SZ");
}

std::string BasicUtcSeconds(std::chrono::system_clock::time_point at) {
  return UtcText(at, "%Y%m%dT%H%M%SZ");
}

}  // namespace quillon::cloud

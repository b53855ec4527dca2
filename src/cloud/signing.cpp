#include "cloud/signing.h"

#include <openssl/rand.h>

#include <algorithm>
#include <ctime>

#include "core/ascii.h"
#include "core/format.h"
#include "crypto/encoding.h"
#include "net/url.h"

namespace quillon::cloud {
namespace {

std::string UtcText(std::chrono::system_clock::time_point at, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, format, &utc);
  return text;
}

}  // namespace

std::string PercentEncode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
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

HeaderList CanonicalHeaderList(const HeaderList& headers) {
  HeaderList canonical;
  canonical.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    canonical.emplace_back(core::AsciiLower(name), std::string(TrimSpace(value)));
  }
  std::sort(canonical.begin(), canonical.end());
  return canonical;
}

std::string SignedHeaderNames(const HeaderList& canonical) {
  std::string names;
  for (const auto& header : canonical) {
    if (!names.empty()) names += ';';
    names += header.first;
  }
  return names;
}

std::string CanonicalHeaderLines(const HeaderList& canonical) {
  std::string lines;
  for (const auto& [name, value] : canonical) {
    lines += name;
    lines += ':';
    lines += value;
    lines += '\n';
  }
  return lines;
}

core::Result<Endpoint> ParseEndpoint(std::string_view url) {
  auto parts = net::ParseUrl(url);
  if (!parts) return core::Fail(parts.error());
  if (parts->scheme != "http" && parts->scheme != "https") {
    return core::Fail(core::Sprintf("unsupported endpoint scheme %q", parts->scheme));
  }
  Endpoint endpoint;
  endpoint.host =
      parts->host.find(':') != std::string::npos ? "[" + parts->host + "]" : parts->host;
  if (!parts->port.empty()) endpoint.host += ":" + parts->port;
  endpoint.base = parts->scheme + "://" + endpoint.host;
  return endpoint;
}

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    // The generator is seeded by the operating system; a failure here means no entropy at all.
    std::abort();
  }
  return crypto::HexEncode(raw);
}

std::string IsoUtcSeconds(std::chrono::system_clock::time_point at) {
  return UtcText(at, "%Y-%m-%dT%H:%M:%SZ");
}

std::string BasicUtcSeconds(std::chrono::system_clock::time_point at) {
  return UtcText(at, "%Y%m%dT%H%M%SZ");
}

}  // namespace quillon::cloud

/*
 * Chooses the proxy for a request, with an empty string meaning a direct connection throughout.
 * ProxySettingsFromEnvironment reads the variables once into a ProxySettings, and ProxyFor then
 * works from that snapshot and the URL alone. It picks a proxy by scheme, drops it for loopback
 * hosts, and walks the comma-separated exclusion list until one entry matches. Matching compares
 * names as lower-case text and addresses as bytes, so both sides must be lowered before they are
 * compared.
 */
#include "dnsprov/namecheap_proxy.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <optional>

#include "core/ascii.h"
#include "core/env.h"
#include "net/url.h"

namespace quillon::dnsprov::namecheap {
namespace {

struct Address {
  int family = 0;
  std::array<unsigned char, 16> bytes{};
  int bits() const { return family == AF_INET ? 32 : 128; }
};

// IPv4 is tried first and fills only the first 4 bytes, the other 12 staying zero; the family
// tells how many count. The view is copied because inet_pton needs a terminated string.
std::optional<Address> ParseAddress(std::string_view text) {
  const std::string s(text);
  Address address;
  if (inet_pton(AF_INET, s.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET;
    return address;
  }
  if (inet_pton(AF_INET6, s.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET6;
    return address;
  }
  return std::nullopt;
}

bool SamePrefix(const Address& a, const Address& b, int bits) {
  if (a.family != b.family) return false;
  for (int i = 0; i < bits; ++i) {
    const int mask = 0x80 >> (i % 8);
    if ((a.bytes[i / 8] & mask) != (b.bytes[i / 8] & mask)) return false;
  }
  return true;
}

bool IsLoopback(std::string_view host) {
  if (host == "localhost") return true;
  const auto address = ParseAddress(host);
  if (!address) return false;
  if (address->family == AF_INET) return address->bytes[0] == 127;
  static const Address kLoopback6 = *ParseAddress("::1");
  return SamePrefix(*address, kLoopback6, 128);
}

// The variable's value under the four names of `name` (upper case, e.g. "HTTP_PROXY").
std::string Lookup(std::string_view name, bool include_unprefixed = true) {
  const std::string upper(name);
  const std::string lower = core::AsciiLower(name);
  for (const std::string& candidate : {"NAMECHEAP_" + upper, "namecheap_" + lower, upper, lower}) {
    if (!include_unprefixed && !candidate.starts_with("NAMECHEAP_") &&
        !candidate.starts_with("namecheap_")) {
      continue;
    }
    std::string value = core::GetEnv(candidate.c_str());
    if (!value.empty()) return value;
  }
  return "";
}

// One NO_PROXY entry against the request's host (lower case) and port.
bool Matches(std::string_view entry, std::string_view host, std::string_view port) {
  if (entry == "*") return true;
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    const auto network = ParseAddress(entry.substr(0, slash));
    const auto address = ParseAddress(host);
    const std::string_view length = entry.substr(slash + 1);
    int bits = -1;
    const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), bits);
    if (ec != std::errc() || end != length.data() + length.size()) return false;
    return network && address && bits >= 0 && bits <= network->bits() &&
           SamePrefix(*network, *address, bits);
  }
  std::string_view entry_host = entry;
  std::string_view entry_port;
  // Exactly one colon separates a port. An entry with several is a bare IPv6 address and stays
  // whole, unless it is bracketed: "[::1]:8080" gives host "::1" and port "8080".
  if (const auto colon = entry.rfind(':');
      colon != std::string_view::npos && entry.find(':') == colon) {
    entry_host = entry.substr(0, colon);
    entry_port = entry.substr(colon + 1);
  } else if (entry.starts_with('[') && entry.find("]:") != std::string_view::npos) {
    const auto close = entry.find("]:");
    entry_host = entry.substr(1, close - 1);
    entry_port = entry.substr(close + 2);
  }
  if (!entry_port.empty() && entry_port != port) return false;
  // An address entry is compared as bytes over its full width, so different spellings of one IPv6
  // address match; a host that is a name cannot match it.
  if (const auto a = ParseAddress(entry_host)) {
    const auto b = ParseAddress(host);
    return b && SamePrefix(*a, *b, a->bits());
  }
  // "*.example.com" becomes ".example.com", which matches "a.example.com" but not "example.com"
  // itself.
  if (entry_host.starts_with("*.")) entry_host.remove_prefix(1);
  if (entry_host.starts_with('.')) return host.ends_with(entry_host);
  // The character before the suffix must be a dot: "example.com" covers "a.example.com" but not
  // "badexample.com".
  return host == entry_host || (host.size() > entry_host.size() && host.ends_with(entry_host) &&
                                host[host.size() - entry_host.size() - 1] == '.');
}

}  // namespace

ProxySettings ProxySettingsFromEnvironment() {
  ProxySettings settings;
  settings.cgi = !Lookup("REQUEST_METHOD").empty();
  // Needs `cgi` from the line above, since it decides whether the unprefixed names may be read.
  settings.http_proxy = Lookup("HTTP_PROXY", !settings.cgi);
  settings.https_proxy = Lookup("HTTPS_PROXY");
  settings.no_proxy = Lookup("NO_PROXY");
  return settings;
}

std::string ProxyFor(const ProxySettings& settings, std::string_view url) {
  const auto parsed = net::ParseUrl(url);
  if (!parsed) return "";
  std::string proxy;
  if (parsed->scheme == "https") proxy = settings.https_proxy;
  if (parsed->scheme == "http") proxy = settings.http_proxy;
  if (proxy.empty()) return "";
  const std::string host = core::AsciiLower(parsed->host);
  if (IsLoopback(host)) return "";
  // The scheme's default port is filled in so that an entry such as "example.com:443" also matches
  // an https URL that names no port.
  const std::string port =
      !parsed->port.empty() ? parsed->port : (parsed->scheme == "https" ? "443" : "80");
  std::string_view list = settings.no_proxy;
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string entry = core::AsciiLower(list.substr(0, comma));
    const auto first = entry.find_first_not_of(" \t");
    const auto last = entry.find_last_not_of(" \t");
    // A blank entry, as between the commas of "a.com,,b.com", has no first character and is
    // skipped.
    if (first != std::string::npos && Matches(entry.substr(first, last - first + 1), host, port)) {
      return "";
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return proxy;
}

}  // namespace quillon::dnsprov::namecheap

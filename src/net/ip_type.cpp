#include "net/ip_type.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace quillon::net {

std::string CheckIPType(std::string_view address) {
  // inet_pton needs a terminated string; an embedded NUL must not cut the text short.
  if (address.find('\0') != std::string_view::npos) return "Invalid IP";
  const std::string text(address);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return "IPv4";
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return "Invalid IP";
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), v6.s6_addr) ? "IPv4"
                                                                                    : "IPv6";
}

}  // namespace quillon::net

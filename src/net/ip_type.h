// Telling IPv4 from IPv6 address texts.
#pragma once

#include <string>
#include <string_view>

namespace quillon::net {

// "IPv4" for a dotted IPv4 address or an IPv4-mapped IPv6 address (::ffff:a.b.c.d), "IPv6" for
// any other IPv6 address, "Invalid IP" for anything else (host names, zones such as "%eth0").
std::string CheckIPType(std::string_view address);

}  // namespace quillon::net

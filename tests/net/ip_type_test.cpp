#include "net/ip_type.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon::net {
namespace {

TEST(IpTypeTest, ClassifiesAddressTexts) {
  struct Case {
    std::string address;
    const char* type;
  };
  const Case cases[] = {
      {"192.0.2.1", "IPv4"},
      {"0.0.0.0", "IPv4"},
      {"255.255.255.255", "IPv4"},
      {"::ffff:192.0.2.1", "IPv4"},  // IPv4-mapped
      {"::FFFF:c000:0201", "IPv4"},
      {"2001:db8::1", "IPv6"},
      {"::1", "IPv6"},
      {"::", "IPv6"},
      {"::192.0.2.1", "IPv6"},  // IPv4-compatible is not mapped
      {"fe80::1%eth0", "Invalid IP"},
      {"example.com", "Invalid IP"},
      {"localhost", "Invalid IP"},
      {"", "Invalid IP"},
      {"256.1.1.1", "Invalid IP"},
      {"1.2.3", "Invalid IP"},
      {"192.168.01.1", "Invalid IP"},  // leading zeros are ambiguous (octal)
      {" 192.0.2.1", "Invalid IP"},
      {"192.0.2.1:80", "Invalid IP"},
      {"[::1]", "Invalid IP"},
      {std::string("192.0.2.1\0x", 11), "Invalid IP"},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckIPType(c.address), c.type) << c.address;
}

}  // namespace
}  // namespace quillon::net

// DNS messages as plain values: the queries the program sends and the responses it reads, decoded
// once (over ldns) so that no caller handles wire data or library objects.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quillon::net {

inline constexpr uint16_t kDnsTypeA = 1;
inline constexpr uint16_t kDnsTypeNS = 2;
inline constexpr uint16_t kDnsTypeCNAME = 5;
inline constexpr uint16_t kDnsTypeSOA = 6;
inline constexpr uint16_t kDnsTypeTXT = 16;
inline constexpr uint16_t kDnsTypeAAAA = 28;

inline constexpr int kDnsRcodeSuccess = 0;
inline constexpr int kDnsRcodeServerFailure = 2;
inline constexpr int kDnsRcodeNameError = 3;
inline constexpr int kDnsRcodeRefused = 5;

struct DnsRecord {
  std::string name;  // owner, fully qualified with a trailing dot, case as received
  uint16_t type = 0;
  uint16_t rr_class = 0;
  uint32_t ttl = 0;
  // One entry per rdata field: a TXT record's character strings as raw bytes, every other field
  // in presentation form (names fully qualified, numbers in decimal).
  std::vector<std::string> fields;
  // The whole record in the library's presentation form: owner, TTL, class, type and rdata
  // separated by tabs, without a line end.
  std::string text;

  // The first rdata field: the target of a CNAME or NS, the primary server of a SOA, the address
  // of an A or AAAA record. Empty when the record has no rdata.
  std::string Target() const;
  // A TXT record's strings joined with nothing between them.
  std::string JoinedTxt() const;
};

struct DnsQuestion {
  std::string name{};
  uint16_t type = 0;
  uint16_t qclass = 0;
  std::string text{};  // presentation form, e.g. "example.org.\tIN\tSOA"
};

struct DnsMessage {
  uint16_t id = 0;
  int rcode = 0;  // including the EDNS0 extended bits
  bool response = false;
  bool truncated = false;
  bool authoritative = false;
  bool recursion_desired = false;
  uint16_t edns_udp_size = 0;  // 0 when the message has no OPT record
  std::vector<DnsQuestion> question;
  std::vector<DnsRecord> answer;
  std::vector<DnsRecord> authority;
  std::vector<DnsRecord> additional;
  std::vector<uint8_t> wire;  // the message as sent or received
};

// One question of class IN for `name` (made fully qualified) with an EDNS0 OPT record advertising
// a UDP payload of 4096 bytes, recursion desired when `recursive`, and a random ID.
core::Result<DnsMessage> NewDnsQuery(std::string_view name, uint16_t type, bool recursive);

core::Result<DnsMessage> ParseDnsMessage(std::span<const uint8_t> wire);

// "NOERROR", "SERVFAIL", "NXDOMAIN", ...; the number for a code without a name.
std::string DnsRcodeName(int rcode);
// "A", "TXT", "CNAME", ...; "TYPE<n>" for a type without a name.
std::string DnsTypeName(uint16_t type);

}  // namespace quillon::net

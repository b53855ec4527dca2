// A tiny DNS server on 127.0.0.1 (UDP and TCP on one free port) for what a real authoritative
// server cannot be made to do: truncated UDP answers, chosen response codes, silence, and
// arbitrary answer sections such as a CNAME chain of any length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::fakes {

struct StubAnswer {
  int rcode = 0;
  // Records in presentation form, e.g. "a.test. 60 IN CNAME b.test.".
  std::vector<std::string> answer{};
  bool truncate_udp = false;  // over UDP: no records, TC set; over TCP: the full answer
  bool drop = false;          // no reply at all (the client times out)
};

class DnsStub {
 public:
  DnsStub();  // throws std::runtime_error when it cannot bind
  ~DnsStub();
  DnsStub(const DnsStub&) = delete;
  DnsStub& operator=(const DnsStub&) = delete;

  std::string address() const;  // "127.0.0.1:PORT"
  int port() const;

  // The answer to questions for `name` (case and a trailing dot ignored) and `type` ("TXT").
  void Set(std::string_view name, std::string_view type, StubAnswer answer);
  // The answer to every other question; NOERROR with no records until set.
  void SetDefault(StubAnswer answer);

  struct Seen {
    std::string name;
    std::string type;
    bool tcp = false;
    bool recursion_desired = false;
    uint16_t edns_udp_size = 0;  // 0: no OPT record
  };
  std::vector<Seen> seen() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillon::fakes

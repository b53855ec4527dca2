// DNS queries: one question sent to a list of name servers in order, over UDP with a TCP retry
// when the answer is truncated (or over TCP only, when VELA_EXPERIMENTAL_DNS_TCP_ONLY is true).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "net/dns_error.h"
#include "net/dns_message.h"

namespace quillon::net {

// Turns a name server's host name into IP address texts, in the order to try them.
using DnsHostResolver =
    std::function<core::Result<std::vector<std::string>>(std::string_view host)>;

struct DnsQueryOptions {
  bool recursive = true;  // the recursion-desired flag
  // Resolves servers given by host name; unset: the system resolver. IP literals are used as
  // they are.
  DnsHostResolver resolve_host{};
};

// Asks `servers` ("host:port", IPv6 hosts in brackets) in order and stops at the first that
// answers without error and with a non-empty answer section. The result is the last response
// received when the last server tried answered (an empty answer is no error); otherwise the
// errors of every failed server, joined by line ends (the last DnsError stays findable). A
// failed exchange is the DnsError "DNS call error" with the server, the query and the cause; an
// empty list is the DnsError "empty list of nameservers".
core::Result<DnsMessage> DnsQuery(std::string_view name, uint16_t type,
                                  const std::vector<std::string>& servers,
                                  const DnsQueryOptions& options = {});

// The limit of one exchange (one UDP or one TCP round trip, connection included): 20 s.
// Tests shorten it.
std::chrono::milliseconds DnsExchangeTimeout();
void SetDnsExchangeTimeout(std::chrono::milliseconds timeout);

// "host:port" split at the last colon; a host containing colons must be in brackets, which are
// removed. Fails on a text without a port.
core::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view text);
// host + ":" + port, the host in brackets when it contains a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace quillon::net

/*
 * Sends one DNS question to a list of name servers and returns the decoded reply. DnsQuery builds
 * the query once and tries the servers in order; Exchange turns a server's text into endpoints and
 * tries those in order; ExchangeWith picks UDP or TCP for a single endpoint. Sockets are
 * non-blocking, and each wait goes through WaitFor against a fixed deadline, so retries do not
 * extend an exchange. Failures at a server are wrapped as a DnsError holding the server and the
 * query.
 */
#include "net/dns_query.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/env.h"
#include "core/format.h"
#include "core/posix_io.h"

namespace quillon::net {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds, so 20 seconds by default. Atomic because it may be set while other threads are
// querying.
std::atomic<int64_t> g_timeout_ms{20000};

struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
  std::string text;  // numeric "ip:port"
};

core::Result<std::vector<Endpoint>> NumericEndpoints(const std::string& host,
                                                     const std::string& port, bool numeric_host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type makes getaddrinfo list an address once rather than once per type. The
  // addresses serve for TCP as well.
  hints.ai_socktype = SOCK_DGRAM;
  // The port must be a number. With numeric_host set, getaddrinfo parses the text and makes no
  // lookup.
  hints.ai_flags = AI_NUMERICSERV | (numeric_host ? AI_NUMERICHOST : 0);
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    return core::Fail(core::Sprintf("lookup %s: %s", host, ::gai_strerror(rc)));
  }
  std::vector<Endpoint> out;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    Endpoint ep;
    // The address is copied, since the list it points into is freed before the return.
    std::memcpy(&ep.addr, ai->ai_addr, ai->ai_addrlen);
    ep.len = static_cast<socklen_t>(ai->ai_addrlen);
    char ip[NI_MAXHOST] = {};
    ::getnameinfo(ai->ai_addr, ai->ai_addrlen, ip, sizeof(ip), nullptr, 0, NI_NUMERICHOST);
    ep.text = JoinHostPort(ip, port);
    out.push_back(std::move(ep));
  }
  ::freeaddrinfo(list);
  return out;
}

bool IsIpLiteral(const std::string& host) {
  in6_addr v6{};
  in_addr v4{};
  // A zone suffix ("fe80::1%eth0") is still a literal; getaddrinfo handles it numerically.
  const std::string bare = host.substr(0, host.find('%'));
  return ::inet_pton(AF_INET, bare.c_str(), &v4) == 1 ||
         ::inet_pton(AF_INET6, bare.c_str(), &v6) == 1;
}

// An IP literal needs no lookup; a name goes to options.resolve_host when that is set, and to the
// system resolver otherwise.
core::Result<std::vector<Endpoint>> ResolveServer(std::string_view server,
                                                  const DnsQueryOptions& options) {
  auto parts = SplitHostPort(server);
  if (!parts) return core::Fail(parts.error());
  const auto& [host, port] = *parts;
  if (IsIpLiteral(host)) return NumericEndpoints(host, port, true);
  if (!options.resolve_host) return NumericEndpoints(host, port, false);
  auto addresses = options.resolve_host(host);
  if (!addresses) return core::Fail(addresses.error());
  std::vector<Endpoint> out;
  for (const auto& address : *addresses) {
    auto eps = NumericEndpoints(address, port, true);
    // An address that cannot be converted is skipped; the lookup fails when none is left.
    if (!eps) continue;
    out.insert(out.end(), eps->begin(), eps->end());
  }
  if (out.empty()) return core::Fail(core::Sprintf("lookup %s: no such host", host));
  return out;
}

int RemainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A passed deadline gives 0, which makes poll return at once; a negative value would make it
  // wait without limit. The cap keeps a long wait within int.
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

// Waits for `events` on `fd` until the deadline: true when ready, false on timeout.
core::Result<bool> WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // The remaining time is worked out anew on each turn, so signals that interrupt poll do not
    // lengthen the wait.
    const int rc = ::poll(&p, 1, RemainingMs(deadline));
    // Also reached on a socket error or hang-up; the caller's next send, recv or SO_ERROR check
    // reports it.
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return core::Fail(core::ErrnoText(errno));
  }
}

bool MatchesQuery(const DnsMessage& reply, const DnsMessage& query) {
  // The response flag is required besides the ID, so a query echoed back is not taken for its own
  // answer.
  return reply.response && reply.id == query.id;
}

core::Result<DnsMessage> ExchangeUdp(const DnsMessage& query, const Endpoint& ep,
                                     Clock::time_point deadline) {
  const auto fail = [&](std::string_view op, std::string_view what) {
    return core::Fail(core::Sprintf("%s udp %s: %s", op, ep.text, what));
  };
  core::UniqueFd fd(::socket(ep.addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return fail("dial", core::ErrnoText(errno));
  // A connected socket only receives from the server and reports its ICMP refusals.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&ep.addr), ep.len) != 0) {
    return fail("dial", core::ErrnoText(errno));
  }
  if (::send(fd.get(), query.wire.data(), query.wire.size(), MSG_NOSIGNAL) < 0) {
    return fail("write", core::ErrnoText(errno));
  }
  // As large as a UDP length field can express, so recv does not cut a datagram short.
  std::vector<uint8_t> buffer(65535);
  for (;;) {
    auto ready = WaitFor(fd.get(), POLLIN, deadline);
    if (!ready) return fail("read", ready.error().Message());
    if (!*ready) return fail("read", "i/o timeout");
    const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (n < 0) {
      // A socket reported as readable can still have nothing to deliver, so EAGAIN goes back to
      // waiting under the same deadline.
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail("read", core::ErrnoText(errno));
    }
    auto reply = ParseDnsMessage(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
    // Stray or malformed datagrams are skipped; the answer may still come.
    if (reply && MatchesQuery(*reply, query)) return reply;
  }
}

// send may take part of the data, so the loop advances until all of it is handed over.
// MSG_NOSIGNAL turns a connection closed by the peer into an error instead of a SIGPIPE that would
// end the process.
core::Status WriteAll(int fd, const uint8_t* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    auto ready = WaitFor(fd, POLLOUT, deadline);
    if (!ready) return core::Fail(ready.error());
    if (!*ready) return core::Fail("i/o timeout");
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return core::Fail(core::ErrnoText(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// Fills exactly `size` bytes or fails; a size of 0 succeeds without touching the socket.
core::Status ReadAll(int fd, uint8_t* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    auto ready = WaitFor(fd, POLLIN, deadline);
    if (!ready) return core::Fail(ready.error());
    if (!*ready) return core::Fail("i/o timeout");
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return core::Fail(core::ErrnoText(errno));
    }
    // Zero bytes means that the peer closed the connection while data was still expected.
    if (n == 0) return core::Fail("EOF");
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

core::Result<DnsMessage> ExchangeTcp(const DnsMessage& query, const Endpoint& ep,
                                     Clock::time_point deadline) {
  const auto fail = [&](std::string_view op, std::string_view what) {
    return core::Fail(core::Sprintf("%s tcp %s: %s", op, ep.text, what));
  };
  core::UniqueFd fd(::socket(ep.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return fail("dial", core::ErrnoText(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&ep.addr), ep.len) != 0) {
    // A non-blocking connect normally reports EINPROGRESS and completes later, when the socket
    // becomes writable.
    if (errno != EINPROGRESS) return fail("dial", core::ErrnoText(errno));
    auto ready = WaitFor(fd.get(), POLLOUT, deadline);
    if (!ready) return fail("dial", ready.error().Message());
    if (!*ready) return fail("dial", "i/o timeout");
    // Writable means that the attempt is over, not that it succeeded; SO_ERROR holds the outcome.
    int err = 0;
    socklen_t len = sizeof(err);
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return fail("dial", core::ErrnoText(err));
  }
  std::vector<uint8_t> out;
  out.reserve(query.wire.size() + 2);
  // Over TCP a message follows its length in two bytes, high byte first: 300 bytes are announced
  // as 0x01 0x2c. Prefix and message share one buffer so they are sent together.
  out.push_back(static_cast<uint8_t>(query.wire.size() >> 8));
  out.push_back(static_cast<uint8_t>(query.wire.size() & 0xff));
  out.insert(out.end(), query.wire.begin(), query.wire.end());
  if (auto sent = WriteAll(fd.get(), out.data(), out.size(), deadline); !sent) {
    return fail("write", sent.error().Message());
  }
  uint8_t length[2];
  if (auto got = ReadAll(fd.get(), length, 2, deadline); !got) {
    return fail("read", got.error().Message());
  }
  // The reverse of the prefix above: 0x01 0x2c gives 256 + 44 = 300. Two bytes cannot announce
  // more than 65535, which bounds the allocation.
  std::vector<uint8_t> buffer((size_t{length[0]} << 8) | length[1]);
  if (auto got = ReadAll(fd.get(), buffer.data(), buffer.size(), deadline); !got) {
    return fail("read", got.error().Message());
  }
  auto reply = ParseDnsMessage(buffer);
  if (!reply) return fail("read", reply.error().Message());
  // Unlike over UDP, a reply that does not match ends the exchange, as no further message is
  // awaited on this connection.
  if (!MatchesQuery(*reply, query)) return fail("read", "id mismatch");
  return reply;
}

// One exchange with one endpoint.
core::Result<DnsMessage> ExchangeWith(const DnsMessage& query, const Endpoint& ep) {
  const auto timeout = DnsExchangeTimeout();
  if (core::EnvTrue("VELA_EXPERIMENTAL_DNS_TCP_ONLY")) {
    return ExchangeTcp(query, ep, Clock::now() + timeout);
  }
  auto reply = ExchangeUdp(query, ep, Clock::now() + timeout);
  // The retry starts with a full time limit of its own, so by default the two attempts can take up
  // to 40 seconds together. The truncated reply is dropped even when TCP fails; the caller then
  // gets the TCP error.
  if (reply && reply->truncated) return ExchangeTcp(query, ep, Clock::now() + timeout);
  return reply;
}

core::Result<DnsMessage> Exchange(const DnsMessage& query, const std::string& server,
                                  const DnsQueryOptions& options) {
  const auto call_error = [&](core::Error cause) {
    return core::Fail(
        DnsError{.message = "DNS call error", .ns = server, .query = query, .cause = cause}
            .ToError());
  };
  auto endpoints = ResolveServer(server, options);
  if (!endpoints) return call_error(endpoints.error());
  std::optional<core::Error> last;
  for (const auto& ep : *endpoints) {
    auto reply = ExchangeWith(query, ep);
    // Whatever its response code, a decoded reply ends the search; the remaining addresses are
    // tried after a failed exchange.
    if (reply) return reply;
    last = reply.error();
  }
  // Reports the failure of the last address tried; the fallback text covers an empty list of
  // endpoints.
  return call_error(last.value_or(core::Error("no address to try")));
}

}  // namespace

core::Result<DnsMessage> DnsQuery(std::string_view name, uint16_t type,
                                  const std::vector<std::string>& servers,
                                  const DnsQueryOptions& options) {
  auto query = NewDnsQuery(name, type, options.recursive);
  if (!query) return core::Fail(query.error());
  if (servers.empty()) {
    return core::Fail(DnsError{.message = "empty list of nameservers"}.ToError());
  }
  std::vector<core::Error> errors;
  std::optional<core::Result<DnsMessage>> last;
  for (const auto& server : servers) {
    last = Exchange(*query, server, options);
    // A reply without answer records does not stop the search, so a later server may still supply
    // them. An NXDOMAIN reply with an empty answer section therefore leads on to the next server.
    if (*last && !(*last)->answer.empty()) break;
    if (!*last) errors.push_back(last->error());
  }
  // The last server asked decides: if the first fails and the second replies with no records, that
  // reply is returned and the first error is dropped. `last` holds a value because an empty server
  // list returned earlier.
  if (*last) return std::move(**last);
  if (errors.size() == 1) return core::Fail(errors.front());
  std::string joined;
  for (const auto& error : errors) {
    if (!joined.empty()) joined += '\n';
    joined += error.Message();
  }
  // The last error becomes the cause, so FindDnsError can still reach a DnsError behind the joined
  // text.
  return core::Fail(core::Error::Wrap(std::move(joined), errors.back()));
}

std::chrono::milliseconds DnsExchangeTimeout() {
  return std::chrono::milliseconds(g_timeout_ms.load());
}

void SetDnsExchangeTimeout(std::chrono::milliseconds timeout) {
  // Exchanges already running keep the limit they read at their start.
  g_timeout_ms.store(timeout.count());
}

// Splits at the last colon, and an IPv6 host must stand in brackets: "[::1]:53" gives "::1" and
// "53", while "::1:53" fails with too many colons. The port is not checked, so "host:" gives an
// empty one.
core::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view text) {
  const auto fail = [&](std::string_view why) {
    return core::Fail(core::Sprintf("address %s: %s", text, why));
  };
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view host;
  size_t j = 0;
  size_t k = 0;
  if (!text.empty() && text.front() == '[') {
    const size_t end = text.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == text.size()) return fail("missing port in address");
    if (end + 1 != colon) {
      // Tells two mistakes apart: in "[::1]:5:3" a colon follows the bracket but is not the last
      // one, while in "[::1]x:53" something else follows it.
      return fail(text[end + 1] == ':' ? "too many colons in address" : "missing port in address");
    }
    host = text.substr(1, end - 1);
    // The searches below start past the accepted pair of brackets, so a further one is what they
    // find.
    j = 1;
    k = end + 1;
  } else {
    host = text.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
  }
  if (text.find('[', j) != std::string_view::npos) return fail("unexpected '[' in address");
  if (text.find(']', k) != std::string_view::npos) return fail("unexpected ']' in address");
  return std::pair{std::string(host), std::string(text.substr(colon + 1))};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  // A colon in the host marks an IPv6 address, which needs brackets for SplitHostPort to read the
  // result back.
  if (host.find(':') != std::string_view::npos) {
    return "[" + std::string(host) + "]:" + std::string(port);
  }
  return std::string(host) + ":" + std::string(port);
}

}  // namespace quillon::net

/*
 * Answers DNS queries on loopback from a table of prepared answers, with one background thread
 * serving both UDP and TCP. Tests fill the table from their own thread; Loop receives a query, and
 * Reply logs its question, looks up the answer and builds the wire message. One mutex guards the
 * table, the fallback and the log, since both threads use them. The sockets and the wake pipe must
 * exist before the thread starts, and the destructor wakes and joins the thread before it closes
 * them.
 */
#include "fakes/dns_stub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/ascii.h"
#include "net/ldns_cxx.h"

namespace quillon::fakes {
namespace {

// Set and Reply both build their keys here, which is what makes lookups ignore case and one
// trailing dot: "A.Test." with "TXT" becomes "a.test/txt".
std::string Key(std::string_view name, std::string_view type) {
  std::string out(name);
  if (!out.empty() && out.back() == '.') out.pop_back();
  out += '/';
  out += type;
  return core::AsciiLower(out);
}

// Takes ownership of a malloc'd string from ldns: the text is copied, then freed. Null gives an
// empty string.
std::string TakeString(char* text) {
  if (text == nullptr) return {};
  std::string out(text);
  std::free(text);
  return out;
}

// A stream may deliver fewer bytes than asked for, so this reads until `size` is used up. The
// two-second limit applies to each wait, not to the whole read, and keeps a silent client from
// blocking the serving thread for good.
bool ReadExact(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return false;
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

struct DnsStub::Impl {
  int udp = -1;
  int tcp = -1;
  int wake[2] = {-1, -1};
  int port = 0;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, StubAnswer> answers;
  StubAnswer fallback;
  std::vector<Seen> seen;

  // The wire reply to `query`, or nothing when the answer is to drop it.
  std::optional<std::vector<uint8_t>> Reply(const uint8_t* data, size_t size, bool over_tcp) {
    ldns_pkt* query = nullptr;
    // A message that does not parse gets no reply and leaves no trace in `seen`.
    if (ldns_wire2pkt(&query, data, size) != LDNS_STATUS_OK) return std::nullopt;
    StubAnswer answer;
    ldns_pkt* reply = ldns_pkt_new();
    ldns_pkt_set_id(reply, ldns_pkt_id(query));
    ldns_pkt_set_qr(reply, true);
    ldns_pkt_set_aa(reply, true);
    ldns_pkt_set_rd(reply, ldns_pkt_rd(query));
    const ldns_rr_list* questions = ldns_pkt_question(query);
    if (questions != nullptr && ldns_rr_list_rr_count(questions) > 0) {
      const ldns_rr* q = ldns_rr_list_rr(questions, 0);
      Seen s;
      s.name = TakeString(ldns_rdf2str(ldns_rr_owner(q)));
      s.type = TakeString(ldns_rr_type2str(ldns_rr_get_type(q)));
      s.tcp = over_tcp;
      s.recursion_desired = ldns_pkt_rd(query);
      s.edns_udp_size = ldns_pkt_edns(query) ? ldns_pkt_edns_udp_size(query) : 0;
      {
        // The answer is copied out under the lock, so the reply is built without holding it and a
        // later Set cannot change it halfway.
        std::lock_guard lock(mutex);
        seen.push_back(s);
        auto it = answers.find(Key(s.name, s.type));
        answer = it != answers.end() ? it->second : fallback;
      }
      // The reply owns what is pushed into it, while `q` belongs to `query`, which is freed just
      // below; hence the clone.
      ldns_pkt_push_rr(reply, LDNS_SECTION_QUESTION, ldns_rr_clone(q));
    }
    ldns_pkt_free(query);
    // Checked only after the question was logged, so a dropped query still shows up in seen().
    if (answer.drop) {
      ldns_pkt_free(reply);
      return std::nullopt;
    }
    ldns_pkt_set_rcode(reply, static_cast<uint8_t>(answer.rcode));
    // The same answer serves both steps of a fallback: the UDP query gets TC and no records, and
    // the retry over TCP takes the other branch.
    if (answer.truncate_udp && !over_tcp) {
      ldns_pkt_set_tc(reply, true);
    } else {
      for (const auto& text : answer.answer) {
        ldns_rr* rr = nullptr;
        // A text that ldns cannot parse is left out, and the remaining records are still sent.
        if (ldns_rr_new_frm_str(&rr, text.c_str(), 0, nullptr, nullptr) == LDNS_STATUS_OK) {
          ldns_pkt_push_rr(reply, LDNS_SECTION_ANSWER, rr);
        }
      }
    }
    uint8_t* wire = nullptr;
    size_t wire_size = 0;
    const ldns_status status = ldns_pkt2wire(&wire, reply, &wire_size);
    ldns_pkt_free(reply);
    if (status != LDNS_STATUS_OK) return std::nullopt;
    std::vector<uint8_t> out(wire, wire + wire_size);
    std::free(wire);
    return out;
  }

  void ServeTcp(int conn) {
    uint8_t length[2];
    if (!ReadExact(conn, length, 2)) return;
    // DNS over TCP puts a two-byte big-endian length before each message: bytes 0x01 0x2c announce
    // 300 bytes. The reply below is framed the same way.
    std::vector<uint8_t> query((size_t{length[0]} << 8) | length[1]);
    if (!ReadExact(conn, query.data(), query.size())) return;
    auto reply = Reply(query.data(), query.size(), true);
    if (!reply) return;
    std::vector<uint8_t> out{static_cast<uint8_t>(reply->size() >> 8),
                             static_cast<uint8_t>(reply->size() & 0xff)};
    out.insert(out.end(), reply->begin(), reply->end());
    ::send(conn, out.data(), out.size(), MSG_NOSIGNAL);
  }

  void Loop() {
    // Large enough for any UDP payload, so recvfrom never cuts a query short.
    std::vector<uint8_t> buffer(65535);
    for (;;) {
      pollfd fds[3] = {{udp, POLLIN, 0}, {tcp, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) continue;
      // Looked at before the sockets, so a stop request wins over queries that are still waiting.
      if (fds[2].revents != 0) return;
      if (fds[0].revents & POLLIN) {
        sockaddr_storage from{};
        socklen_t from_len = sizeof(from);
        const ssize_t n = ::recvfrom(udp, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n > 0) {
          if (auto reply = Reply(buffer.data(), static_cast<size_t>(n), false)) {
            ::sendto(udp, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from),
                     from_len);
          }
        }
      }
      if (fds[1].revents & POLLIN) {
        const int conn = ::accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn >= 0) {
          ServeTcp(conn);
          ::close(conn);
        }
      }
    }
  }
};

DnsStub::DnsStub() : impl_(std::make_unique<Impl>()) {
  // TCP takes a free port first; UDP must get the same one, else try again.
  for (int attempt = 0; attempt < 20 && impl_->port == 0; ++attempt) {
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // The port stays 0, so the kernel picks a free one; getsockname then writes it into `addr`,
    // which the UDP bind reuses.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(tcp, 16) != 0 ||
        ::getsockname(tcp, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(tcp);
      continue;
    }
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (::bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::close(tcp);
      ::close(udp);
      continue;
    }
    impl_->tcp = tcp;
    impl_->udp = udp;
    impl_->port = ntohs(addr.sin_port);
  }
  if (impl_->port == 0 || ::pipe2(impl_->wake, O_CLOEXEC) != 0) {
    throw std::runtime_error("DnsStub: cannot bind a loopback port");
  }
  // Started last, because Loop reads the descriptors without a lock.
  impl_->thread = std::thread([this] { impl_->Loop(); });
}

DnsStub::~DnsStub() {
  const char stop = 'x';
  if (::write(impl_->wake[1], &stop, 1) < 0) {
    // The loop also ends when the pipe closes below; nothing else to do.
  }
  // The join comes before the closes, so the loop never polls a descriptor that is already closed.
  if (impl_->thread.joinable()) impl_->thread.join();
  for (int fd : {impl_->udp, impl_->tcp, impl_->wake[0], impl_->wake[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

std::string DnsStub::address() const { return "127.0.0.1:" + std::to_string(impl_->port); }

int DnsStub::port() const { return impl_->port; }

void DnsStub::Set(std::string_view name, std::string_view type, StubAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[Key(name, type)] = std::move(answer);
}

void DnsStub::SetDefault(StubAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(answer);
}

std::vector<DnsStub::Seen> DnsStub::seen() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

}  // namespace quillon::fakes

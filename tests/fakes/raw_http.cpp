/*
 * Implements a minimal HTTP/1.1 server on raw sockets, with optional TLS, that hands each parsed
 * request to a handler and writes back its response. The constructor prepares TLS and the
 * listening socket before it starts the thread; Serve then accepts connections one by one, and
 * ServeOne reads one request, answers it and leaves the socket for Serve to close. Since one
 * thread does all of this, a server never runs its handler twice at the same time. SilentServer
 * shares only the listening step: it takes connections into the queue and never replies.
 */
#include "fakes/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <stdexcept>

namespace quillon::fakes {
namespace {

// A listening socket on 127.0.0.1 with an OS-chosen port; returns the port.
int ListenLoopback(int& fd) {
  fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0 at bind, which makes the system choose one; getsockname then
  // writes the real port into addr. The chain stops at the first failure, so a bad descriptor is
  // never used.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, 16) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Closed here because a constructor that throws does not get its destructor run.
    if (fd >= 0) close(fd);
    throw std::runtime_error("raw http: cannot listen on 127.0.0.1");
  }
  return ntohs(addr.sin_port);
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Statuses without a phrase of their own, such as 500, get a placeholder; clients go by the
// number.
std::string Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

}  // namespace

std::string RawRequest::Header(std::string_view name) const {
  // ServeOne stores names in lower case and the name is looked up as given, so pass it in lower
  // case, e.g. "content-length".
  const auto it = headers.find(std::string(name));
  return it == headers.end() ? "" : it->second;
}

struct RawHttpServer::Tls {
  SSL_CTX* ctx = nullptr;
  // SSL_CTX_free accepts null, so a context that could not be created needs no special case.
  ~Tls() { SSL_CTX_free(ctx); }
};

RawHttpServer::RawHttpServer(Handler handler, std::optional<testing::TestPki> tls)
    : handler_(std::move(handler)) {
  std::signal(SIGPIPE, SIG_IGN);  // a client that gave up must not end the test run
  if (tls) {
    tls_ = std::make_unique<Tls>();
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    BIO* cert_bio = BIO_new_mem_buf(tls->leaf_cert_pem.data(), -1);
    BIO* key_bio = BIO_new_mem_buf(tls->leaf_key_pem.data(), -1);
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    const bool ok = tls_->ctx != nullptr && cert != nullptr && key != nullptr &&
                    SSL_CTX_use_certificate(tls_->ctx, cert) == 1 &&
                    SSL_CTX_use_PrivateKey(tls_->ctx, key) == 1;
    // The context holds its own references to the certificate and key, so these are released on
    // success and failure alike, before the throw.
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    if (!ok) throw std::runtime_error("raw http: cannot load the test PKI");
  }
  // The socket already listens when the constructor returns, so a client may connect before the
  // thread reaches accept.
  port_ = ListenLoopback(listen_fd_);
  thread_ = std::thread([this] { Serve(); });
}

RawHttpServer::~RawHttpServer() {
  shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocked accept
  // Waits for a request in progress to finish. The descriptor is closed only afterwards, as its
  // number could otherwise be reused while the thread still passes it to accept.
  thread_.join();
  close(listen_fd_);
}

std::string RawHttpServer::Url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

void RawHttpServer::Serve() {
  for (;;) {
    const int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    // A client that stalls must not hold up the ones after it for long.
    timeval limit{.tv_sec = 5, .tv_usec = 0};
    // The limit applies to each read, not to the whole request, and covers the TLS handshake too.
    // On expiry the read fails and ServeOne gives up on the client.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ServeOne(fd);
    close(fd);
  }
}

void RawHttpServer::ServeOne(int fd) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {  // e.g. a client that does not trust the test CA
      SSL_free(ssl);
      return;
    }
  }
  const auto read_some = [&](char* buf, int size) {
    return ssl ? SSL_read(ssl, buf, size) : static_cast<int>(read(fd, buf, size));
  };
  // The plain path suppresses SIGPIPE per call; SSL_write has no such flag and relies on the
  // signal being ignored by the constructor.
  const auto write_all = [&](const std::string& data) {
    if (ssl) {
      SSL_write(ssl, data.data(), static_cast<int>(data.size()));
    } else {
      (void)!send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    }
  };

  std::string data;
  // want stays npos until the header block is complete, then holds the total number of bytes to
  // read.
  std::size_t head_end = std::string::npos, want = std::string::npos;
  RawRequest request;
  char buf[16384];
  while (want == std::string::npos || data.size() < want) {
    const int n = read_some(buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    // Searches the whole buffer each time, so a blank line split across two reads is still found.
    // Once the head is parsed, later reads only append body bytes.
    if (head_end != std::string::npos || (head_end = data.find("\r\n\r\n")) == std::string::npos) {
      continue;
    }
    // This view points into data, which the next append may reallocate, so everything kept from it
    // is copied into request before the loop goes on.
    std::string_view head(data.data(), head_end);
    const auto line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const auto space1 = request_line.find(' ');
    const auto space2 = request_line.find(' ', space1 + 1);
    request.method = std::string(request_line.substr(0, space1));
    // For "PUT /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
    // position 4.
    request.target = std::string(request_line.substr(space1 + 1, space2 - space1 - 1));
    // at stands on the line break before a field, hence the + 2. For the last field next is npos,
    // substr clamps the oversized length to the end, and the loop stops.
    for (std::size_t at = line_end; at != std::string_view::npos && at < head.size();) {
      const auto next = head.find("\r\n", at + 2);
      const std::string_view field = head.substr(at + 2, next - at - 2);
      if (const auto colon = field.find(':'); colon != std::string_view::npos) {
        request.headers[Lower(std::string(field.substr(0, colon)))] =
            std::string(Trim(field.substr(colon + 1)));
      }
      at = next;
    }
    const std::string length = request.Header("content-length");
    // With the head ending at 100 and a content length of 20, want is 124: the head, 4 bytes of
    // blank line and the body. Without the header the body is empty.
    want = head_end + 4 + (length.empty() ? 0 : std::stoul(length));
  }
  // A request cut short by a close or timeout never reaches the handler and gets no response.
  if (want != std::string::npos && data.size() >= want) {
    request.body = data.substr(head_end + 4, want - head_end - 4);
    RawResponse response;
    // An exception leaving the thread function would end the whole test process, so it becomes a
    // 500 carrying its message.
    try {
      response = handler_(request);
    } catch (const std::exception& e) {  // a stand-in tripping over a malformed request
      response = {500, e.what(), "text/plain"};
    }
    std::string fields;
    // Each field starts with its own line break, so the block fits straight after the status line
    // and an empty list adds nothing.
    for (const auto& [name, value] : response.headers) fields += "\r\n" + name + ": " + value;
    write_all("HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) +
              fields + "\r\nContent-Type: " + response.content_type +
              "\r\nContent-Length: " + std::to_string(response.body.size()) +
              "\r\nConnection: close\r\n\r\n" + response.body);
  }
  if (ssl) {
    // Tells the client that the stream ended properly, so it has to happen before Serve closes the
    // descriptor, which SSL_free leaves open.
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
}

// Nothing calls accept, yet the kernel completes connections from the listen queue, so a client
// connects and then waits for a reply until its own timeout.
SilentServer::SilentServer() { port_ = ListenLoopback(listen_fd_); }

SilentServer::~SilentServer() { close(listen_fd_); }

std::string SilentServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace quillon::fakes

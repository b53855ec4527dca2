// Loopback HTTP/1.1 servers built on plain sockets, for what cpp-httplib 0.11 cannot do:
// RawHttpServer hands every method its body (1Panel and SafeLine send JSON bodies with GET, which
// cpp-httplib drops) and answers one request per connection, over plain HTTP or TLS.
// SilentServer accepts connections and never answers, like a hung panel.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/loopback_tls.h"

namespace quillon::fakes {

struct RawRequest {
  std::string method;
  std::string target;                          // path and query as received
  std::map<std::string, std::string> headers;  // names in lower case; the last of a repeated name
  std::string body;                            // by Content-Length, as received

  std::string Header(std::string_view name) const;  // "" when absent; `name` in lower case
};

struct RawResponse {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};  // further fields, e.g. Location
};

class RawHttpServer {
 public:
  using Handler = std::function<RawResponse(const RawRequest&)>;

  // Serves on 127.0.0.1 (an OS-chosen port) from the constructor on; HTTPS with the PKI's leaf
  // when `tls` is set. Requests are handled one at a time.
  explicit RawHttpServer(Handler handler, std::optional<testing::TestPki> tls = std::nullopt);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  // "http://127.0.0.1:PORT" (or https) followed by `path`.
  std::string Url(std::string_view path = "/") const;

 private:
  struct Tls;
  void Serve();
  void ServeOne(int fd);

  Handler handler_;
  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Completes TCP handshakes (the kernel does, from the listen backlog) but never reads or answers.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string Url(std::string_view path = "/") const;

 private:
  int listen_fd_ = -1;
  int port_ = 0;
};

}  // namespace quillon::fakes

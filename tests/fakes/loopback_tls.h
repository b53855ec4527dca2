// Loopback servers for tests: a throw-away certificate authority with a leaf for 127.0.0.1, ::1
// and localhost, and a cpp-httplib server (plain or TLS) on an OS-chosen loopback port.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillon::testing {

// A CA and one server certificate it signed, all PEM. Keys are ECDSA P-256.
struct TestPki {
  std::string ca_cert_pem;
  std::string ca_key_pem;
  std::string leaf_cert_pem;
  std::string leaf_key_pem;
};

// Throws std::runtime_error when OpenSSL fails.
TestPki MakeTestPki(const std::vector<std::string>& dns_names = {"localhost"},
                    const std::vector<std::string>& ip_addresses = {"127.0.0.1", "::1"});

// Register handlers on server() before Start(). The destructor stops the server and waits for
// its threads, so handlers may capture locals of the test that outlive the server object.
class LoopbackServer {
 public:
  LoopbackServer();                             // plain HTTP
  explicit LoopbackServer(const TestPki& pki);  // HTTPS with the PKI's leaf certificate
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return *server_; }

  // Binds 127.0.0.1 on a free port and returns once the server accepts. Throws on failure.
  void Start();
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https) followed by `path`.
  std::string Url(std::string_view path = "/") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = -1;
  std::thread thread_;
};

}  // namespace quillon::testing

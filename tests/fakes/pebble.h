// A private Pebble ACME server for tests: its own listener certificate, free loopback ports, and
// a pebble-challtestsrv on loopback as its only DNS server (every name resolves to 127.0.0.1,
// no AAAA). Nonce rejection stays at Pebble's default, so clients meet badNonce for real.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace quillon::testing {

struct PebbleOptions {
  // Added to Pebble's environment (PEBBLE_VA_NOSLEEP=1 is always set).
  std::map<std::string, std::string> env{};
  // Extra members of the "pebble" config object, as JSON text, e.g. "\"certificateValidityPeriod\":
  // 3600".
  std::string extra_config{};
  // "127.0.0.1:PORT" of a DNS server for Pebble's lookups (a knot instance, for DNS-01); empty:
  // the fixture's own pebble-challtestsrv, which resolves every name to 127.0.0.1.
  std::string dns_server{};
};

// Starts both processes in the constructor (throws std::runtime_error when they do not come
// up) and stops them in the destructor.
class PebbleServer {
 public:
  explicit PebbleServer(PebbleOptions options = {});
  ~PebbleServer();
  PebbleServer(const PebbleServer&) = delete;
  PebbleServer& operator=(const PebbleServer&) = delete;

  // "https://127.0.0.1:PORT/dir".
  std::string DirectoryUrl() const;
  // The listener's CA, to be trusted by the client (PEM text and a file holding it).
  const std::string& ListenerCaPem() const { return listener_ca_pem_; }
  std::filesystem::path ListenerCaFile() const { return dir_.path() / "listener-ca.pem"; }
  // The port of 127.0.0.1 that Pebble dials for HTTP-01 (and TLS-ALPN-01) validation.
  int HttpPort() const { return http_port_; }
  int TlsPort() const { return tls_port_; }
  // pebble-challtestsrv: its DNS port and management URL ("http://127.0.0.1:PORT").
  int DnsPort() const { return dns_port_; }
  std::string ChallSrvManagementUrl() const;
  // Pebble's issuing root and intermediate (regenerated at every start), PEM.
  std::string FetchRoot() const;
  std::string FetchIntermediate() const;
  // Pebble's own output, for failure messages.
  std::string Log() const;

 private:
  std::string FetchManagement(const std::string& path) const;

  TempDir dir_;
  std::string listener_ca_pem_;
  int listen_port_ = 0;
  int management_port_ = 0;
  int http_port_ = 0;
  int tls_port_ = 0;
  int dns_port_ = 0;
  int chall_management_port_ = 0;
  pid_t pebble_pid_ = -1;
  pid_t chall_pid_ = -1;
};

// A plain HTTP server on 127.0.0.1:port that answers GET /.well-known/acme-challenge/<token>
// with the key authorization set for that token (404 otherwise). Connection per request and a
// long listen queue, since the validation authority opens three connections per name at once.
class Http01Responder {
 public:
  explicit Http01Responder(int port);
  ~Http01Responder();
  Http01Responder(const Http01Responder&) = delete;
  Http01Responder& operator=(const Http01Responder&) = delete;

  void Set(const std::string& token, const std::string& key_authorization);
  void Remove(const std::string& token);
  // Every request path served so far.
  std::vector<std::string> Requests() const;

 private:
  void Serve(int fd);

  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> tokens_;
  std::vector<std::string> requests_;
  std::vector<std::thread> workers_;
};

// A loopback TCP port that was free when asked (bound to port 0, then released); with
// `also_udp`, free for UDP as well.
int FreeLoopbackPort(bool also_udp = false);

}  // namespace quillon::testing

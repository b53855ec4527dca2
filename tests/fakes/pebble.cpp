/*
 * Runs an ACME test server as a child process, with a challenge test server beside it unless the
 * caller names a DNS server, and answers HTTP-01 challenges from threads of its own. PebbleServer
 * picks ports, writes certificates and configuration, spawns the programs and finishes
 * construction once they accept connections; its destructor stops them. Http01Responder works
 * independently: tokens given to Set are served by one thread per connection, and destruction
 * joins these threads.
 */
#include "fakes/pebble.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "fakes/loopback_tls.h"

extern char** environ;

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;

int BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

// Gives a bound IPv4 socket that the caller has to close, or -1. Port 0 lets the kernel choose a
// free port, which BoundPort then reads back.
int BindLoopback(int type, int port) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  // A port just used by an earlier responder may still have connections in TIME_WAIT.
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool CanConnect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& log_file) {
  std::vector<std::string> env_entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    // Inherited variables that env overrides are left out, so the child does not get one name
    // twice.
    if (eq != std::string::npos && env.contains(entry.substr(0, eq))) continue;
    env_entries.push_back(entry);
  }
  for (const auto& [name, value] : env) env_entries.push_back(name + "=" + value);
  std::vector<char*> env_pointers;
  // The pointers refer into the strings of env_entries, so nothing may be added to it before the
  // spawn; a reallocation could leave them dangling. Both pointer arrays end in null, as
  // posix_spawnp requires.
  for (auto& entry : env_entries) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers;
  for (auto& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // Has to follow the open of descriptor 1, so that standard error joins the same log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(),
                              env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

void Stop(pid_t pid) {
  // A pid of 0 or below stands for no child; passed to kill, it would signal a whole group of
  // processes.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(20ms);
  }
  // SIGKILL cannot be ignored, so after 5 seconds without an exit the blocking wait that reaps the
  // child can rely on it.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void WaitForPort(int port, pid_t pid, const std::string& what, const std::string& log) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!CanConnect(port)) {
    // Looking at the child in each round reports an early exit at once, not after the full 20
    // seconds.
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      throw std::runtime_error(what + " exited at start:\n" + log);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error(what + " did not start:\n" + log);
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

// Has the kernel pick a TCP port and, with also_udp, tries the same number for UDP; if that is
// taken, the next of 50 attempts starts afresh. Both sockets are closed before returning, so that
// the program meant to use the port can bind it.
int FreeLoopbackPort(bool also_udp) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int tcp = BindLoopback(SOCK_STREAM, 0);
    if (tcp < 0) continue;
    const int port = BoundPort(tcp);
    bool free = port > 0;
    if (free && also_udp) {
      const int udp = BindLoopback(SOCK_DGRAM, port);
      free = udp >= 0;
      if (udp >= 0) close(udp);
    }
    close(tcp);
    if (free) return port;
  }
  throw std::runtime_error("no free loopback port");
}

PebbleServer::PebbleServer(PebbleOptions options) {
  const TestPki pki = MakeTestPki();
  listener_ca_pem_ = pki.ca_cert_pem;
  WriteFile(ListenerCaFile(), pki.ca_cert_pem);
  WriteFile(dir_.path() / "cert.pem", pki.leaf_cert_pem);
  WriteFile(dir_.path() / "key.pem", pki.leaf_key_pem);

  listen_port_ = FreeLoopbackPort();
  management_port_ = FreeLoopbackPort();
  http_port_ = FreeLoopbackPort();
  tls_port_ = FreeLoopbackPort();
  // DNS uses one port number over both UDP and TCP, so it has to be free for both.
  dns_port_ = FreeLoopbackPort(true);
  chall_management_port_ = FreeLoopbackPort();

  // extra_config goes in as further members of the pebble object, so it has to be text like
  // "name":value, without braces around it or a leading comma.
  const std::string config =
      "{\"pebble\":{\"listenAddress\":\"127.0.0.1:" + std::to_string(listen_port_) +
      "\",\"managementListenAddress\":\"127.0.0.1:" + std::to_string(management_port_) +
      "\",\"certificate\":\"" + (dir_.path() / "cert.pem").string() + "\",\"privateKey\":\"" +
      (dir_.path() / "key.pem").string() + "\",\"httpPort\":" + std::to_string(http_port_) +
      ",\"tlsPort\":" + std::to_string(tls_port_) +
      ",\"ocspResponderURL\":\"\",\"externalAccountBindingRequired\":false" +
      (options.extra_config.empty() ? "" : "," + options.extra_config) + "}}";
  WriteFile(dir_.path() / "pebble-config.json", config);

  std::string dns_server = options.dns_server;
  if (dns_server.empty()) {
    chall_pid_ =
        Spawn({"pebble-challtestsrv", "-dns01", "127.0.0.1:" + std::to_string(dns_port_),
               "-management", "127.0.0.1:" + std::to_string(chall_management_port_), "-http01", "",
               "-https01", "", "-tlsalpn01", "", "-defaultIPv4", "127.0.0.1", "-defaultIPv6", ""},
              {}, dir_.path() / "challtestsrv.log");
    dns_server = "127.0.0.1:" + std::to_string(dns_port_);
  }
  // No destructor runs for an object whose constructor throws, so children already started have to
  // be stopped here before the exception goes on.
  try {
    if (chall_pid_ > 0) {
      WaitForPort(chall_management_port_, chall_pid_, "pebble-challtestsrv",
                  ReadFile(dir_.path() / "challtestsrv.log"));
    }
    std::map<std::string, std::string> env = options.env;
    // emplace does not overwrite, so a value given in options.env wins over this one, while one
    // merely inherited is replaced in Spawn.
    env.emplace("PEBBLE_VA_NOSLEEP", "1");
    pebble_pid_ = Spawn({"pebble", "-config", (dir_.path() / "pebble-config.json").string(),
                         "-dnsserver", dns_server},
                        env, dir_.path() / "pebble.log");
    WaitForPort(listen_port_, pebble_pid_, "pebble", Log());
    WaitForPort(management_port_, pebble_pid_, "pebble", Log());
  } catch (...) {
    Stop(pebble_pid_);
    Stop(chall_pid_);
    throw;
  }
}

PebbleServer::~PebbleServer() {
  Stop(pebble_pid_);
  Stop(chall_pid_);
}

std::string PebbleServer::DirectoryUrl() const {
  return "https://127.0.0.1:" + std::to_string(listen_port_) + "/dir";
}

std::string PebbleServer::ChallSrvManagementUrl() const {
  return "http://127.0.0.1:" + std::to_string(chall_management_port_);
}

std::string PebbleServer::Log() const { return ReadFile(dir_.path() / "pebble.log"); }

std::string PebbleServer::FetchManagement(const std::string& path) const {
  httplib::SSLClient client("127.0.0.1", management_port_);
  // The listener uses the certificate made in the constructor, so verification needs the CA file
  // written there.
  client.set_ca_cert_path(ListenerCaFile().c_str());
  client.enable_server_certificate_verification(true);
  auto response = client.Get(path);
  if (!response || response->status != 200) {
    throw std::runtime_error("pebble management " + path + " failed");
  }
  return response->body;
}

std::string PebbleServer::FetchRoot() const { return FetchManagement("/roots/0"); }
std::string PebbleServer::FetchIntermediate() const { return FetchManagement("/intermediates/0"); }

Http01Responder::Http01Responder(int port) {
  listen_fd_ = BindLoopback(SOCK_STREAM, port);
  if (listen_fd_ < 0) throw std::runtime_error("http-01 responder: bind failed");
  if (listen(listen_fd_, 256) != 0) throw std::runtime_error("http-01 responder: listen failed");
  acceptor_ = std::thread([this] {
    for (;;) {
      const int fd = accept(listen_fd_, nullptr, nullptr);
      // Tested before fd: shutdown makes accept fail, and with the two tests swapped the loop
      // would go round for ever.
      if (stopping_) {
        if (fd >= 0) close(fd);
        return;
      }
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, fd] { Serve(fd); });
    }
  });
}

Http01Responder::~Http01Responder() {
  // The flag is set before the wake-up so that the acceptor sees it. The acceptor is joined before
  // the descriptor is closed and the workers are collected, so that it can neither use a closed
  // descriptor nor add another worker.
  stopping_ = true;
  shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocked accept
  acceptor_.join();
  close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  // Joined outside the lock, because Serve takes mutex_ and could otherwise wait for the thread
  // that is waiting for it.
  for (auto& worker : workers) worker.join();
}

void Http01Responder::Set(const std::string& token, const std::string& key_authorization) {
  std::lock_guard lock(mutex_);
  tokens_[token] = key_authorization;
}

void Http01Responder::Remove(const std::string& token) {
  std::lock_guard lock(mutex_);
  tokens_.erase(token);
}

std::vector<std::string> Http01Responder::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void Http01Responder::Serve(int fd) {
  // A silent client ends recv after 5 seconds, so it cannot hold up the join in the destructor for
  // good.
  timeval timeout{.tv_sec = 5, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string request;
  char buffer[2048];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  // "GET /path HTTP/1.1"
  const auto first_space = request.find(' ');
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives substr(4, 2), "/a". Without a
  // space npos + 1 wraps to 0, this search fails too, and path stays empty.
  const auto second_space = request.find(' ', first_space + 1);
  std::string path;
  if (first_space != std::string::npos && second_space != std::string::npos) {
    path = request.substr(first_space + 1, second_space - first_space - 1);
  }
  static const std::string kPrefix = "/.well-known/acme-challenge/";
  std::string body;
  bool found = false;
  {
    // The lock covers only the lookup; body is a copy, so sending to a slow client does not block
    // Set or Remove. A request without a readable path is recorded as an empty string.
    std::lock_guard lock(mutex_);
    requests_.push_back(path);
    if (path.starts_with(kPrefix)) {
      const auto it = tokens_.find(path.substr(kPrefix.size()));
      if (it != tokens_.end()) {
        body = it->second;
        found = true;
      }
    }
  }
  const std::string response =
      std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  std::size_t sent = 0;
  while (sent < response.size()) {
    // send may take only part of the response, hence the loop. MSG_NOSIGNAL makes a closed
    // connection an error return, where SIGPIPE would by default end the process.
    const ssize_t n = send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  close(fd);
}

}  // namespace quillon::testing

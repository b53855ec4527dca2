/*
 * Runs a real sshd on loopback, with its keys, configuration and log in a directory of its own,
 * and provides a system account with a random password for password logins. The Sshd constructor
 * makes the host keys and calls Start, which picks a port, writes the configuration, forks and
 * waits until the port accepts connections. MakeKey edits the authorized_keys file that sshd reads
 * at each login, so new keys work without a restart. Creating the account and setting its password
 * need root.
 */
#include "fakes/sshd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

namespace quillon::testing {
namespace {

constexpr char kSshd[] = "/usr/sbin/sshd";
// One fixed path for all test processes, because they share the same account.
constexpr char kLockFile[] = "/tmp/quillon-sshd-password-user.lock";

// Makes one shell word of any text. A single quote closes the quoting, is added escaped and opens
// it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// "type base64" of a .pub file, without its comment.
std::string PublicKeyLine(const std::filesystem::path& pub) {
  // Cuts at the second separator: "ssh-ed25519 KEY note" gives "ssh-ed25519 KEY". A newline also
  // counts, for keys without a comment.
  std::string text = ReadFile(pub);
  const auto first = text.find(' ');
  const auto second = text.find_first_of(" \n", first + 1);
  return text.substr(0, second);
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and getsockname reads it back. It is free
  // again once the socket closes, so another process may take it before sshd does; the Sshd
  // constructor retries for that case.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("sshd: no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Gives two digits per byte: 0xaf becomes "af", and 16 bytes make 32 characters.
std::string RandomHex(std::size_t bytes) {
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    const unsigned value = random() & 0xff;
    out += kHex[value >> 4];
    out += kHex[value & 15];
  }
  return out;
}

}  // namespace

PasswordUser::PasswordUser() {
  // Test processes may run in parallel; only one at a time may own the account's password.
  lock_fd_ = ::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Blocks until the current owner is done. The lock lasts as long as the descriptor, which is
  // close-on-exec so that the commands run below cannot keep it alive.
  if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX) != 0) {
    throw std::runtime_error("sshd: cannot lock " + std::string(kLockFile));
  }
  // A failing useradd is tolerated when getent finds the account afterwards.
  if (::getpwnam(name_.c_str()) == nullptr) {
    // No home directory; the account exists only for these tests.
    Run("useradd -M -d /nonexistent -s /bin/sh " + name_ + " >/dev/null 2>&1 || getent passwd " +
        name_ + " >/dev/null");
  }
  const passwd* entry = ::getpwnam(name_.c_str());
  if (entry == nullptr) throw std::runtime_error("sshd: no account " + name_);
  // Copied out at once, as getpwnam's result lives in a static buffer that later lookups may
  // overwrite.
  uid_ = entry->pw_uid;
  gid_ = entry->pw_gid;
  password_ = RandomHex(16);
  // Setting a new password also lifts the lock that an earlier destructor put on the account.
  Run("echo " + Quote(name_ + ":" + password_) + " | chpasswd");
}

PasswordUser::~PasswordUser() {
  // Lock the password again so the account cannot log in outside a test.
  [[maybe_unused]] const int locked =
      std::system(("usermod -L " + name_ + " >/dev/null 2>&1").c_str());
  // Closing releases the flock, so it comes after usermod; the other way round, the next owner's
  // fresh password could be locked.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::filesystem::path PasswordUser::MakeWritableDir(const std::filesystem::path& path) const {
  // Missing parents are created too, but only the last directory changes owner.
  std::filesystem::create_directories(path);
  if (::chown(path.c_str(), uid_, gid_) != 0) throw std::runtime_error("chown " + path.string());
  return path;
}

Sshd::Sshd(SshdOptions options) : options_(std::move(options)) {
  // sshd insists on its privilege separation directory.
  std::filesystem::create_directories("/run/sshd");
  Run("ssh-keygen -q -t ed25519 -N '' -C '' -f " + Quote((dir() / "host_key").string()));
  // A second host key that the server does not present, used by ChangedKnownHostsLines.
  Run("ssh-keygen -q -t ed25519 -N '' -C '' -f " + Quote((dir() / "other_host_key").string()));
  host_public_key_ = PublicKeyLine(dir() / "host_key.pub");
  other_public_key_ = PublicKeyLine(dir() / "other_host_key.pub");
  // Created empty so that MakeKey can read it and append.
  WriteFile(dir() / "authorized_keys", "");
  // Up to five attempts, each with a new port; the fifth failure is passed on. The destructor does
  // not run when the constructor throws, so Start must reap its own child before it throws.
  for (int attempt = 0;; ++attempt) {
    try {
      Start();
      return;
    } catch (const std::runtime_error&) {
      if (attempt == 4) throw;  // the port may have been taken in between: try another
    }
  }
}

void Sshd::Start() {
  port_ = FreePort();
  std::string config;
  config += "Port " + std::to_string(port_) + "\n";
  config += "ListenAddress 127.0.0.1\nListenAddress ::1\n";
  config += "HostKey " + (dir() / "host_key").string() + "\n";
  config += "PidFile " + (dir() / "sshd.pid").string() + "\n";
  config += "AuthorizedKeysFile " + (dir() / "authorized_keys").string() + "\n";
  // StrictModes is off so that the ownership and modes of the test directory don't make sshd
  // ignore authorized_keys. Root can log in with a key but not with a password. VERBOSE is what
  // makes sshd log the "Connection from" lines counted by Connections().
  config +=
      "StrictModes no\nPermitRootLogin prohibit-password\nPasswordAuthentication yes\n"
      "KbdInteractiveAuthentication no\nUsePAM no\nUseDNS no\nPrintMotd no\nPrintLastLog no\n"
      "LogLevel VERBOSE\n";
  // A custom command takes precedence over the built-in server, and the denied requests apply only
  // to the latter. With sftp off there is no subsystem line, so sftp sessions are refused.
  if (options_.sftp && !options_.sftp_command.empty()) {
    config += "Subsystem sftp " + options_.sftp_command + "\n";
  } else if (options_.sftp) {
    config += "Subsystem sftp internal-sftp";
    if (!options_.sftp_denied_requests.empty()) config += " -P " + options_.sftp_denied_requests;
    config += "\n";
  }
  const auto config_file = dir() / "sshd_config";
  WriteFile(config_file, config);
  const std::string log = (dir() / "sshd.log").string();

  // Built before the fork, leaving little to do in the child. sshd wants an absolute path as its
  // own name; -D keeps it in the foreground, so pid_ is the daemon itself, and -e sends its
  // messages to stderr, which goes to the log.
  std::string program = kSshd, foreground = "-D", to_stderr = "-e", flag = "-f",
              file = config_file.string();
  char* argv[] = {program.data(), foreground.data(), to_stderr.data(),
                  flag.data(),    file.data(),       nullptr};
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("sshd: fork failed");
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the death signal would not come; a changed
    // parent id reveals that.
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    // Truncated on each attempt, so Log() and Connections() cover only the latest start.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(kSshd, argv);
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!Accepts(port_)) {
    int status = 0;
    // Notices a child that has already exited, for instance because the port was taken, without
    // waiting out the 15 seconds.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is reaped, so its id must not be signalled later.
      pid_ = -1;
      throw std::runtime_error("sshd exited: " + Log());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      throw std::runtime_error("sshd did not come up: " + Log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Sshd::~Sshd() {
  // The guard matters: kill with -1 would signal every process it is allowed to.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string Sshd::Log() const { return ReadFile(dir() / "sshd.log"); }

int Sshd::Connections() const {
  const std::string log = Log();
  int count = 0;
  // The probe made by Accepts during startup may be in the log too, so compare two readings
  // instead of expecting zero.
  for (auto at = log.find("Connection from "); at != std::string::npos;
       at = log.find("Connection from ", at + 1)) {
    ++count;
  }
  return count;
}

std::string Sshd::KnownHostsLines() const {
  const std::string port = std::to_string(port_);
  // known_hosts wants brackets around the host when the port is not 22. Both listening addresses
  // get a line.
  return "[127.0.0.1]:" + port + " " + host_public_key_ + "\n[::1]:" + port + " " +
         host_public_key_ + "\n";
}

std::string Sshd::ChangedKnownHostsLines() const {
  const std::string port = std::to_string(port_);
  // Same addresses with the unused key, so a client that checks them sees a host key mismatch.
  return "[127.0.0.1]:" + port + " " + other_public_key_ + "\n[::1]:" + port + " " +
         other_public_key_ + "\n";
}

SshKeyPair Sshd::MakeKey(const std::string& passphrase, bool authorize, const std::string& format) {
  const auto file = dir() / ("client_key_" + std::to_string(++key_count_));
  // Only "PEM" selects RSA, since ssh-keygen writes ed25519 private keys in OpenSSH's own format;
  // any other value gives ed25519.
  const std::string type = format == "PEM" ? "-t rsa -b 2048 -m PEM" : "-t ed25519";
  Run("ssh-keygen -q " + type + " -C '' -N " + Quote(passphrase) + " -f " + Quote(file.string()));
  SshKeyPair pair{ReadFile(file), PublicKeyLine(file.string() + ".pub")};
  // Keys add up, so those authorized earlier keep working. A key made without authorize is left
  // out of the file.
  if (authorize) {
    WriteFile(dir() / "authorized_keys",
              ReadFile(dir() / "authorized_keys") + pair.public_key + "\n");
  }
  return pair;
}

}  // namespace quillon::testing

// A private OpenSSH server for the SSH deployment tests: /usr/sbin/sshd in the foreground on
// 127.0.0.1 and ::1 with a free port, its own host key, authorized_keys, pid file and log in a
// temporary directory. Root logs in with keys only; password logins use a dedicated local account
// (see PasswordUser). sshd is killed when the thread that started it ends, so a crashed test leaves
// none behind: create instances on the test's main thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "test_support.h"

namespace quillon::testing {

struct SshdOptions {
  bool sftp = true;
  // Passed to internal-sftp as -P (e.g. "mkdir"): those SFTP requests are refused.
  std::string sftp_denied_requests{};
  // When set, the sftp subsystem is this command instead of internal-sftp.
  std::string sftp_command{};
};

struct SshKeyPair {
  std::string private_key;  // the file ssh-keygen wrote
  std::string public_key;   // "ssh-ed25519 AAAA..." line
};

// An account that may log in with a password while the object lives. Creating it takes a lock
// shared by all test processes; the password is random and the account is locked again at the end.
class PasswordUser {
 public:
  PasswordUser();
  ~PasswordUser();
  PasswordUser(const PasswordUser&) = delete;
  PasswordUser& operator=(const PasswordUser&) = delete;

  const std::string& name() const { return name_; }
  const std::string& password() const { return password_; }
  // A directory of the test that this account may write to.
  std::filesystem::path MakeWritableDir(const std::filesystem::path& path) const;

 private:
  int lock_fd_ = -1;
  std::string name_ = "quillon-sshtest";
  std::string password_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

class Sshd {
 public:
  // Throws std::runtime_error (with sshd's log) when the server does not come up.
  explicit Sshd(SshdOptions options = {});
  ~Sshd();  // SIGTERM, then waits for the process
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::string Log() const;
  // Connections the server has accepted so far (from its log).
  int Connections() const;

  // known_hosts lines for this server on 127.0.0.1 and ::1 with its port.
  std::string KnownHostsLines() const;
  // The same hosts with a key the server does not have: a changed host key.
  std::string ChangedKnownHostsLines() const;

  // A new key pair from ssh-keygen. `format` "PEM" writes the legacy PEM form (RSA), else the
  // OpenSSH form (Ed25519). With `authorize` its public key may log in as any account.
  SshKeyPair MakeKey(const std::string& passphrase, bool authorize, const std::string& format = "");

 private:
  void Start();

  SshdOptions options_;
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string host_public_key_;
  std::string other_public_key_;
  int key_count_ = 0;
};

}  // namespace quillon::testing

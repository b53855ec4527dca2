#include "deploy/ssh.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>

#include "core/format.h"
#include "core/process_run.h"
#include "crypto/encoding.h"
#include "deploy/file_replace.h"
#include "deploy/ssh_library.h"
#include "deploy/time_limits.h"
#include "net/ip_type.h"
#include "storage/settings.h"

namespace quillon::deploy {
namespace {

// libssh's functions; only reached once WriteMultipleFilesViaSSH has loaded it.
const SshLibrary& Ssh() { return **LoadSsh(); }

struct SessionFree {
  void operator()(ssh_session s) const {
    Ssh().ssh_disconnect(s);
    Ssh().ssh_free(s);
  }
};
struct ChannelFree {
  void operator()(ssh_channel c) const {
    Ssh().ssh_channel_close(c);
    Ssh().ssh_channel_free(c);
  }
};
struct KeyFree {
  void operator()(ssh_key k) const { Ssh().ssh_key_free(k); }
};
struct SftpFree {
  void operator()(sftp_session s) const { Ssh().sftp_free(s); }
};
struct AttributesFree {
  void operator()(sftp_attributes a) const { Ssh().sftp_attributes_free(a); }
};
using Session = std::unique_ptr<ssh_session_struct, SessionFree>;
using Channel = std::unique_ptr<ssh_channel_struct, ChannelFree>;
using Key = std::unique_ptr<ssh_key_struct, KeyFree>;
using Sftp = std::unique_ptr<sftp_session_struct, SftpFree>;
using Attributes = std::unique_ptr<sftp_attributes_struct, AttributesFree>;
using Clock = std::chrono::steady_clock;

// A server that accepts the connection and then says nothing must not hold the run.
constexpr std::chrono::seconds kConnectLimit{30};

// The time limits of one deployment: the whole of it (ssh_timeout), and each remote command
// (cmd_timeout) within that.
struct SshLimits {
  std::chrono::seconds overall{};
  std::chrono::seconds command{};
  Clock::time_point deadline{};  // of the whole deployment

  bool Expired() const { return Clock::now() >= deadline; }
  core::Error OverallError() const {
    return core::Error(core::Sprintf("ssh deployment timed out after %v (%s)",
                                     core::Duration(overall), kSshTimeoutSetting));
  }
};

core::Result<SshLimits> ReadSshLimits() {
  const auto overall = SshTimeLimit();
  if (!overall) return core::Fail(overall.error());
  const auto command = CommandTimeLimit();
  if (!command) return core::Fail(command.error());
  return SshLimits{*overall, *command, Clock::now() + *overall};
}

// Ends a session that outlives its deadline by shutting its socket down: every blocking libssh
// call on it then fails at once, SFTP waits included, which have no time limit of their own.
// Only the socket is touched from the watchdog's thread, never libssh's state.
class SessionWatchdog {
 public:
  SessionWatchdog(int fd, Clock::time_point at)
      : thread_([this, fd, at] {
          std::unique_lock lock(mutex_);
          if (!stopped_.wait_until(lock, at, [this] { return stopping_; })) {
            ::shutdown(fd, SHUT_RDWR);
          }
        }) {}
  ~SessionWatchdog() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }
  SessionWatchdog(const SessionWatchdog&) = delete;
  SessionWatchdog& operator=(const SessionWatchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the rest is in place
};

// The watchdog gives a remote command that ran into the deadline the time to be stopped first.
constexpr auto kWatchdogSlack = core::kKillGrace + std::chrono::seconds(1);

// An open, authenticated session and the watchdog over its socket (stopped before the session
// closes the socket).
struct Connection {
  Session session;
  std::unique_ptr<SessionWatchdog> watchdog;
};

core::Status DecodeText(const core::Json& object, std::string_view name, std::string& out) {
  const core::Json* value = FoldMember(object, name);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_string()) {
    return core::Fail(
        core::Sprintf("json: cannot unmarshal %s into field SSHConfig.%s of type string",
                      value->type_name(), name));
  }
  out = value->get<std::string>();
  return {};
}

std::string PortText(const core::Json& port) {
  if (port.is_string()) return port.get<std::string>();
  if (port.is_number()) return IntegerText(port);
  return "22";
}

std::optional<unsigned> PortNumber(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return value;
}

// Refuses to prompt: a key that wants a passphrase without one having been given fails to parse.
int NoPassphrase(const char*, char*, size_t, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  return -1;
}

core::Result<Key> ImportKey(const std::string& text, const char* passphrase, bool* asked) {
  ssh_key key = nullptr;
  if (Ssh().ssh_pki_import_privkey_base64(text.c_str(), passphrase, &NoPassphrase, asked, &key) !=
          SSH_OK ||
      key == nullptr) {
    return core::Fail("ssh: no key found");
  }
  return Key(key);
}

enum class AuthKind { kPassword, kPublicKey };
struct AuthMethods {
  AuthKind kind = AuthKind::kPassword;
  std::string password;
  Key key;
};

// A key with a password: the password is only the key's passphrase, and the key must be encrypted.
core::Result<AuthMethods> BuildAuthMethods(const std::string& password,
                                           const std::string& private_key) {
  AuthMethods methods;
  if (!private_key.empty() && !password.empty()) {
    bool asked = false;
    if (ImportKey(private_key, nullptr, &asked)) {
      return core::Fail(
          core::Errorf("无法解析带密码的私钥: %w", core::Error("ssh: not an encrypted key")));
    }
    auto key = ImportKey(private_key, password.c_str(), &asked);
    if (!key) {
      return core::Fail(core::Errorf(
          "无法解析带密码的私钥: %w",
          core::Error("ssh: cannot decrypt private key (wrong passphrase or unsupported format)")));
    }
    methods.kind = AuthKind::kPublicKey;
    methods.key = std::move(*key);
    return methods;
  }
  if (!private_key.empty()) {
    bool asked = false;
    auto key = ImportKey(private_key, nullptr, &asked);
    if (!key) {
      return core::Fail(core::Errorf(
          "无法解析私钥: %w", core::Error(asked ? "ssh: this private key is passphrase protected"
                                                : "ssh: no key found")));
    }
    methods.kind = AuthKind::kPublicKey;
    methods.key = std::move(*key);
    return methods;
  }
  if (!password.empty()) {
    methods.kind = AuthKind::kPassword;
    methods.password = password;
    return methods;
  }
  return core::Fail("未提供有效的认证方式");
}

std::string SessionError(ssh_session session) { return Ssh().ssh_get_error(session); }

std::string ServerFingerprint(ssh_session session) {
  ssh_key raw = nullptr;
  if (Ssh().ssh_get_server_publickey(session, &raw) != SSH_OK) return "?";
  const Key key(raw);
  unsigned char* hash = nullptr;
  size_t length = 0;
  if (Ssh().ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &length) !=
      SSH_OK) {
    return "?";
  }
  char* text = Ssh().ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
  Ssh().ssh_clean_pubkey_hash(&hash);
  std::string fingerprint = text != nullptr ? text : "?";
  Ssh().ssh_string_free_char(text);
  return fingerprint;
}

core::Status VerifyHostKey(ssh_session session, const std::string& host, const std::string& port,
                           const std::string& known_hosts) {
  const std::string address =
      (net::CheckIPType(host) == "IPv6" ? "[" + host + "]" : host) + ":" + port;
  switch (Ssh().ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
      return {};
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      return core::Fail(core::Sprintf(
          "ssh: host key mismatch: the key of %s (%s) differs from the one recorded in %s; "
          "refusing to connect (if the server's key was replaced on purpose, remove the old "
          "entry from that file and record the new key)",
          address, ServerFingerprint(session), known_hosts));
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      return core::Fail(core::Sprintf(
          "ssh: unknown host: the key of %s (%s) is not recorded in %s; after checking its "
          "fingerprint, add it with: ssh-keyscan -p %s %s >> %s",
          address, ServerFingerprint(session), known_hosts, port, host, ShellQuote(known_hosts)));
    case SSH_KNOWN_HOSTS_ERROR:
      break;
  }
  return core::Fail("ssh: cannot check the host key: " + SessionError(session));
}

core::Status Authenticate(ssh_session session, const AuthMethods& methods) {
  if (methods.kind == AuthKind::kPublicKey) {
    if (Ssh().ssh_userauth_publickey(session, nullptr, methods.key.get()) == SSH_AUTH_SUCCESS)
      return {};
    return core::Fail("ssh: unable to authenticate with the private key: " + SessionError(session));
  }
  if (Ssh().ssh_userauth_password(session, nullptr, methods.password.c_str()) == SSH_AUTH_SUCCESS) {
    return {};
  }
  return core::Fail("ssh: unable to authenticate with the password: " + SessionError(session));
}

// TCP connection and key exchange within the connect limit (or what is left of the overall one,
// when that is less). libssh also holds each later wait for the server to this limit.
core::Status Connect(ssh_session session, const std::string& host, const std::string& port,
                     const SshLimits& limits) {
  const auto left = std::chrono::ceil<std::chrono::seconds>(limits.deadline - Clock::now());
  const auto limit = std::clamp<std::chrono::seconds>(left, std::chrono::seconds(1), kConnectLimit);
  const long seconds = static_cast<long>(limit.count());
  if (Ssh().ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds) != SSH_OK) {
    return core::Fail("ssh: " + SessionError(session));
  }
  const auto started = Clock::now();
  if (Ssh().ssh_connect(session) == SSH_OK) return {};
  if (Clock::now() - started >= limit - std::chrono::milliseconds(100)) {
    if (limit < kConnectLimit) return core::Fail(limits.OverallError());
    return core::Fail(core::Sprintf("dial tcp %s:%s: connect timed out after %v", host, port,
                                    core::Duration(limit)));
  }
  return core::Fail(core::Sprintf("dial tcp %s:%s: %s", host, port, SessionError(session)));
}

core::Result<Connection> Dial(const SSHConfig& settings, const std::string& host,
                              const std::string& port, const AuthMethods& methods,
                              const SshLimits& limits) {
  const auto port_number = PortNumber(port);
  if (!port_number) return core::Fail(core::Sprintf("dial tcp %s:%s: invalid port", host, port));
  // libssh would read "user@host" as a login name.
  if (host.find('@') != std::string::npos) {
    return core::Fail(core::Sprintf("dial tcp %s:%s: invalid host", host, port));
  }
  if (settings.user.empty()) return core::Fail("ssh: no user name given");
  Session session(Ssh().ssh_new());
  if (!session) return core::Fail("ssh: cannot create a session");
  const std::string known_hosts = KnownHostsFile();
  const int port_value = static_cast<int>(*port_number);
  const bool no = false;
  // The operator's ssh_config is not read: it could redirect the host or add a proxy command.
  if (Ssh().ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      Ssh().ssh_options_set(session.get(), SSH_OPTIONS_HOST, host.c_str()) != SSH_OK ||
      Ssh().ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port_value) != SSH_OK ||
      Ssh().ssh_options_set(session.get(), SSH_OPTIONS_USER, settings.user.c_str()) != SSH_OK ||
      Ssh().ssh_options_set(session.get(), SSH_OPTIONS_KNOWNHOSTS, known_hosts.c_str()) != SSH_OK ||
      Ssh().ssh_options_set(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, known_hosts.c_str()) !=
          SSH_OK) {
    return core::Fail("ssh: " + SessionError(session.get()));
  }
  if (auto st = Connect(session.get(), host, port, limits); !st) return core::Fail(st.error());
  auto watchdog = std::make_unique<SessionWatchdog>(Ssh().ssh_get_fd(session.get()),
                                                    limits.deadline + kWatchdogSlack);
  Connection connection{std::move(session), std::move(watchdog)};
  if (auto st = VerifyHostKey(connection.session.get(), host, port, known_hosts); !st) {
    return core::Fail(st.error());
  }
  if (auto st = Authenticate(connection.session.get(), methods); !st) return core::Fail(st.error());
  return connection;
}

struct CommandOutput {
  std::string out;
  std::string err;
  std::optional<core::Error> error;
};

// Keeps the first kMaxCommandOutput bytes of an output; the rest is read and dropped.
void Keep(std::string& kept, const char* data, int size) {
  const std::size_t room = kept.size() < kMaxCommandOutput ? kMaxCommandOutput - kept.size() : 0;
  kept.append(data, std::min(room, static_cast<std::size_t>(size)));
}

// Reads what the command has written; false when the channel failed.
bool ReadAvailable(ssh_channel channel, CommandOutput& result, bool& got) {
  char buffer[16384];
  got = false;
  for (const int is_stderr : {0, 1}) {
    const int n = Ssh().ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, is_stderr);
    if (n == SSH_ERROR) return false;
    if (n > 0) {
      Keep(is_stderr != 0 ? result.err : result.out, buffer, n);
      got = true;
    }
  }
  return true;
}

bool Ended(ssh_channel channel) {
  return Ssh().ssh_channel_is_eof(channel) != 0 || Ssh().ssh_channel_is_closed(channel) != 0;
}

// Waits up to `wait` for the command to write or end; false when the channel failed.
bool WaitForOutput(ssh_channel channel, CommandOutput& result, Clock::duration wait) {
  char buffer[16384];
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  const int n = Ssh().ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0,
                                               static_cast<int>(std::clamp<long long>(ms, 1, 100)));
  if (n == SSH_ERROR) return false;
  if (n > 0) Keep(result.out, buffer, n);
  return true;
}

// A command that ran out of time: sshd sends the signal to the command's whole process group;
// TERM first, KILL when it has not ended after the grace.
void StopRemoteCommand(ssh_channel channel, CommandOutput& result) {
  Ssh().ssh_channel_request_send_signal(channel, "TERM");
  const auto give_up = Clock::now() + core::kKillGrace;
  for (bool got = true; Clock::now() < give_up;) {
    if (!ReadAvailable(channel, result, got)) return;
    if (got) continue;
    if (Ended(channel)) return;
    if (!WaitForOutput(channel, result, give_up - Clock::now())) return;
  }
  Ssh().ssh_channel_request_send_signal(channel, "KILL");
}

// Runs one command in a new session of the connection, feeding `input` to its standard input
// (then end of file), and collects both outputs, up to kMaxCommandOutput bytes of each. The
// command may run for cmd_timeout, and not past the deployment's deadline.
CommandOutput RunSSHCommand(ssh_session session, const SshLimits& limits,
                            const std::string& command, const std::string& input = "") {
  CommandOutput result;
  const Clock::time_point deadline = std::min(Clock::now() + limits.command, limits.deadline);
  Channel channel(Ssh().ssh_channel_new(session));
  if (!channel || Ssh().ssh_channel_open_session(channel.get()) != SSH_OK) {
    result.error = core::Errorf("新建会话失败: %v", core::Error(SessionError(session)));
    return result;
  }
  if (Ssh().ssh_channel_request_exec(channel.get(), command.c_str()) != SSH_OK) {
    result.error = core::Error(SessionError(session));
    return result;
  }
  for (std::size_t at = 0; at < input.size();) {
    const int n = Ssh().ssh_channel_write(
        channel.get(), input.data() + at,
        static_cast<uint32_t>(std::min<std::size_t>(input.size() - at, 32768)));
    if (n == SSH_ERROR) {
      result.error = core::Error(SessionError(session));
      return result;
    }
    at += static_cast<std::size_t>(n);
  }
  if (Ssh().ssh_channel_send_eof(channel.get()) != SSH_OK) {
    result.error = core::Error(SessionError(session));
    return result;
  }
  for (bool got = false;;) {
    if (Clock::now() >= deadline) {
      StopRemoteCommand(channel.get(), result);
      result.error =
          limits.Expired()
              ? limits.OverallError()
              : core::Error(core::Sprintf("remote command timed out after %v (%s)",
                                          core::Duration(limits.command), kCmdTimeoutSetting));
      return result;
    }
    if (!ReadAvailable(channel.get(), result, got) ||
        (!got && !Ended(channel.get()) &&
         !WaitForOutput(channel.get(), result, deadline - Clock::now()))) {
      result.error = core::Error(SessionError(session));
      return result;
    }
    if (!got && Ended(channel.get())) break;
  }
  const int status = Ssh().ssh_channel_get_exit_status(channel.get());
  if (status < 0) {
    result.error = core::Error("remote command exited without exit status");
  } else if (status != 0) {
    result.error = core::Error(core::Sprintf("Process exited with status %d", status));
  }
  return result;
}

// The parent of a remote "/" separated path ("." for a bare name).
std::string RemoteDir(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  std::string_view dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return std::string(dir);
}

core::Error SftpError(ssh_session session, const char* op, const std::string& path) {
  return core::Error(core::Sprintf("sftp: %s %s: %s", op, path, SessionError(session)));
}

// The directory and its missing ancestors; an existing directory is fine.
core::Status SftpMkdirAll(ssh_session session, sftp_session sftp, const std::string& dir) {
  if (const Attributes st(Ssh().sftp_stat(sftp, dir.c_str())); st) {
    if (st->type == SSH_FILEXFER_TYPE_DIRECTORY) return {};
    return core::Fail(core::Sprintf("sftp: mkdir %s: not a directory", dir));
  }
  const std::string parent = RemoteDir(dir);
  if (parent != dir && parent != ".") {
    if (auto st = SftpMkdirAll(session, sftp, parent); !st) return st;
  }
  if (Ssh().sftp_mkdir(sftp, dir.c_str(), 0755) != 0) {
    core::Error error = SftpError(session, "mkdir", dir);
    if (const Attributes st(Ssh().sftp_lstat(sftp, dir.c_str()));
        st && st->type == SSH_FILEXFER_TYPE_DIRECTORY) {
      return {};
    }
    return core::Fail(std::move(error));
  }
  return {};
}

// The name of a remote file in its directory.
std::string RemoteBase(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A file uploaded under a temporary name beside the file it will replace.
struct StagedUpload {
  std::string final_path;  // the configured path, or the file its symbolic link names
  std::string temporary;
};

void PutU32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}
void PutString(std::string& out, std::string_view text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out += text;
}
uint32_t GetU32(std::string_view in, std::size_t at) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(in[at + i]);
  return value;
}

core::Status ReadChannel(ssh_channel channel, char* into, std::size_t size) {
  for (std::size_t got = 0; got < size;) {
    const int n = Ssh().ssh_channel_read(channel, into + got, static_cast<uint32_t>(size - got), 0);
    if (n <= 0) return core::Fail("sftp: connection lost");
    got += static_cast<std::size_t>(n);
  }
  return {};
}

// The "posix-rename@openssh.com" request, which replaces the target the way rename(2) does; the
// library offers only the plain SFTP rename, which refuses an existing target. The request goes
// on the SFTP channel between the library's own calls, none of which is outstanding then.
core::Status PosixRename(sftp_session sftp, const std::string& from, const std::string& to) {
  const uint32_t id = ++sftp->id_counter;
  std::string payload(1, static_cast<char>(SSH_FXP_EXTENDED));
  PutU32(payload, id);
  PutString(payload, "posix-rename@openssh.com");
  PutString(payload, from);
  PutString(payload, to);
  std::string packet;
  PutString(packet, payload);
  for (std::size_t at = 0; at < packet.size();) {
    const int n = Ssh().ssh_channel_write(sftp->channel, packet.data() + at,
                                          static_cast<uint32_t>(packet.size() - at));
    if (n <= 0) return core::Fail("sftp: connection lost");
    at += static_cast<std::size_t>(n);
  }
  char length[4];
  if (auto st = ReadChannel(sftp->channel, length, sizeof length); !st) return st;
  const uint32_t size = GetU32(std::string_view(length, 4), 0);
  if (size < 9 || size > 65536) return core::Fail("sftp: malformed reply to posix-rename");
  std::string reply(size, '\0');
  if (auto st = ReadChannel(sftp->channel, reply.data(), size); !st) return st;
  if (static_cast<unsigned char>(reply[0]) != SSH_FXP_STATUS || GetU32(reply, 1) != id) {
    return core::Fail("sftp: unexpected reply to posix-rename");
  }
  const uint32_t code = GetU32(reply, 5);
  if (code == SSH_FX_OK) return {};
  std::string message;
  if (size >= 13) {
    const uint32_t length_of_message = GetU32(reply, 9);
    if (13 + static_cast<std::size_t>(length_of_message) <= reply.size()) {
      message = reply.substr(13, length_of_message);
    }
  }
  return core::Fail(core::Sprintf("sftp: posix-rename: %s (status %d)",
                                  message.empty() ? "failure" : message, code));
}

// Moves the uploaded file over the old one in one step.
core::Status SftpReplace(ssh_session session, sftp_session sftp, const StagedUpload& upload) {
  if (Ssh().sftp_extension_supported(sftp, "posix-rename@openssh.com", "1") != 0) {
    return PosixRename(sftp, upload.temporary, upload.final_path);
  }
  // Servers without the extension: their plain rename may replace; if not, the shell takes over.
  if (Ssh().sftp_rename(sftp, upload.temporary.c_str(), upload.final_path.c_str()) != 0) {
    return core::Fail(SftpError(session, "rename", upload.temporary));
  }
  return {};
}

// Uploads one file under a temporary name beside its target, with the mode of the file it will
// replace (the owner and group too, where the account may set them); the error is the
// description the caller logs.
core::Result<StagedUpload> SftpUploadFile(ssh_session session, sftp_session sftp,
                                          const RemoteFile& file) {
  const std::string dir = RemoteDir(file.path);
  if (auto st = SftpMkdirAll(session, sftp, dir); !st) {
    return core::Fail(core::Sprintf("创建远程目录失败 %s: %v", dir, st.error()));
  }
  StagedUpload upload{file.path, ""};
  // A symbolic link stays: the file it names is the one replaced.
  if (const Attributes entry(Ssh().sftp_lstat(sftp, file.path.c_str()));
      entry && entry->type == SSH_FILEXFER_TYPE_SYMLINK) {
    char* resolved = Ssh().sftp_canonicalize_path(sftp, file.path.c_str());
    if (resolved == nullptr) {
      return core::Fail(core::Sprintf("创建远程文件失败 %s: %v", file.path,
                                      SftpError(session, "realpath", file.path)));
    }
    upload.final_path = resolved;
    Ssh().ssh_string_free_char(resolved);
  }
  const Attributes old(Ssh().sftp_stat(sftp, upload.final_path.c_str()));
  if (old && old->type != SSH_FILEXFER_TYPE_REGULAR) {
    return core::Fail(core::Sprintf("创建远程文件失败 %s: sftp: not a regular file", file.path));
  }
  const std::string target_dir = RemoteDir(upload.final_path);
  upload.temporary =
      (target_dir == "/" ? "" : target_dir) + "/" + TemporaryName(RemoteBase(upload.final_path));
  const mode_t mode = old ? (old->permissions & 07777) : static_cast<mode_t>(file.mode);

  sftp_file handle =
      Ssh().sftp_open(sftp, upload.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode & 0777);
  if (handle == nullptr) {
    return core::Fail(core::Sprintf("创建远程文件失败 %s: %v", file.path,
                                    SftpError(session, "open", upload.temporary)));
  }
  auto fail = [&](const char* op) -> core::Result<StagedUpload> {
    core::Error error = SftpError(session, op, upload.temporary);
    Ssh().sftp_unlink(sftp, upload.temporary.c_str());
    return core::Fail(core::Sprintf("写入远程文件失败 %s: %v", file.path, error));
  };
  constexpr std::size_t kChunk = 32768;
  for (std::size_t at = 0; at < file.content.size();) {
    const std::size_t size = std::min(kChunk, file.content.size() - at);
    const ssize_t n = Ssh().sftp_write(handle, file.content.data() + at, size);
    if (n <= 0) {
      Ssh().sftp_close(handle);
      return fail("write");
    }
    at += static_cast<std::size_t>(n);
  }
  if (Ssh().sftp_extension_supported(sftp, "fsync@openssh.com", "1") != 0 &&
      Ssh().sftp_fsync(handle) != 0) {
    Ssh().sftp_close(handle);
    return fail("fsync");
  }
  if (Ssh().sftp_close(handle) != SSH_NO_ERROR) return fail("close");
  if (old) {
    // The server's umask may have narrowed the mode on creation.
    if (Ssh().sftp_chmod(sftp, upload.temporary.c_str(), mode) != 0) return fail("chmod");
    if (const Attributes made(Ssh().sftp_stat(sftp, upload.temporary.c_str()));
        made && (made->uid != old->uid || made->gid != old->gid)) {
      Ssh().sftp_chown(sftp, upload.temporary.c_str(), old->uid, old->gid);  // only where permitted
    }
  }
  return upload;
}

// True when every file went up through SFTP and replaced its old file; false sends the caller to
// the shell fallback. The files are renamed into place only once all are uploaded, the last
// (the key) first; a failure before that removes the uploads and leaves the old files as they
// were.
bool UploadViaSftp(ssh_session session, const std::vector<RemoteFile>& files, log::Logger& logger) {
  const Sftp sftp(Ssh().sftp_new(session));
  if (!sftp || Ssh().sftp_init(sftp.get()) != SSH_OK) {
    logger.Debug("创建 SFTP 客户端失败，改用 SSH 命令上传，错误: ",
                 core::Error(SessionError(session)));
    return false;
  }
  std::vector<StagedUpload> staged;
  auto give_up = [&](const core::Error& description) {
    for (const StagedUpload& upload : staged)
      Ssh().sftp_unlink(sftp.get(), upload.temporary.c_str());
    logger.Debug("SFTP 上传失败，改用 SSH 命令上传，错误: ", description);
    return false;
  };
  for (const RemoteFile& file : files) {
    auto upload = SftpUploadFile(session, sftp.get(), file);
    if (!upload) return give_up(upload.error());
    staged.push_back(std::move(*upload));
    logger.Info("SFTP 上传文件成功: ", file.path);
  }
  while (!staged.empty()) {
    const StagedUpload& upload = staged.back();
    if (auto st = SftpReplace(session, sftp.get(), upload); !st) {
      return give_up(
          core::Error(core::Sprintf("写入远程文件失败 %s: %v", upload.final_path, st.error())));
    }
    staged.pop_back();
  }
  logger.Info("全部文件通过 SFTP 上传成功");
  return true;
}

// Shell words that set $p to the file a remote path finally names (a symbolic link stays and the
// file it names is replaced) and $t to that file's temporary name beside it.
std::string ShellTarget(const RemoteFile& file, const std::string& suffix) {
  return "p=" + ShellQuote(file.path) +
         "; if [ -L \"$p\" ]; then p=$(readlink -f -- \"$p\"); fi"
         "; t=\"$(dirname -- \"$p\")/.$(basename -- \"$p\")\"" +
         ShellQuote(suffix) + "; ";
}

std::string OctalMode(int mode) {
  char text[8];
  const auto end = std::to_chars(text, text + sizeof text, mode & 07777, 8).ptr;
  return std::string(text, end);
}

// Removes the temporary files of `files` (those not uploaded yet are simply absent).
void RemoveShellTemporaries(ssh_session session, const SshLimits& limits,
                            std::span<const RemoteFile> files, const std::string& suffix) {
  std::string command;
  for (const RemoteFile& file : files) command += ShellTarget(file, suffix) + "rm -f -- \"$t\"; ";
  RunSSHCommand(session, limits, command);
}

core::Status UploadViaShell(ssh_session session, const SshLimits& limits,
                            const std::vector<RemoteFile>& files, log::Logger& logger) {
  const std::string suffix = TemporarySuffix();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const RemoteFile& file = files[i];
    const std::string path = ShellQuote(file.path);
    const CommandOutput mkdir =
        RunSSHCommand(session, limits, "mkdir -p -- \"$(dirname -- " + path + ")\"");
    logger.Debug("[mkdir 命令 STDOUT]", mkdir.out);
    logger.Debug("[mkdir 命令 STDERR]", mkdir.err);
    if (mkdir.error) {
      RemoveShellTemporaries(session, limits, std::span(files).first(i), suffix);
      return core::Fail(core::Errorf("创建目录失败: %w", *mkdir.error));
    }

    // The base64 text goes through the command's standard input, not its command line, where
    // other accounts on the host could read a private key. The temporary file is made empty and
    // private (umask 077, refusing an existing name), takes the old file's mode, owner and group
    // from a copy of it (or the new file's mode), and only then receives the content.
    const std::string write = "set -e; umask 077; " + ShellTarget(file, suffix) +
                              "if [ -d \"$p\" ]; then echo \"$p: Is a directory\" >&2; exit 1; fi; "
                              "set -C; : > \"$t\"; set +C; trap 'rm -f -- \"$t\"' EXIT; "
                              "if [ -e \"$p\" ]; then cp -p -- \"$p\" \"$t\"; else chmod -- " +
                              OctalMode(file.mode) +
                              " \"$t\"; fi; "
                              "base64 -d > \"$t\"; trap - EXIT";
    const CommandOutput written =
        RunSSHCommand(session, limits, write, crypto::Base64Encode(file.content) + "\n");
    logger.Debug("[写文件命令 STDOUT]", written.out);
    logger.Debug("[写文件命令 STDERR]", written.err);
    if (written.error) {
      RemoveShellTemporaries(session, limits, std::span(files).first(i), suffix);
      return core::Fail(core::Errorf("写文件失败: %w", *written.error));
    }
    logger.Info("SSH 命令上传文件成功: ", file.path);
  }

  // All uploaded: into place with `mv -f`, the last (the key) first.
  std::string move = "set -e; ";
  for (std::size_t i = files.size(); i-- > 0;) {
    move += ShellTarget(files[i], suffix) + "mv -f -- \"$t\" \"$p\"; ";
  }
  const CommandOutput moved = RunSSHCommand(session, limits, move);
  logger.Debug("[mv 命令 STDOUT]", moved.out);
  logger.Debug("[mv 命令 STDERR]", moved.err);
  if (moved.error) {
    RemoveShellTemporaries(session, limits, files, suffix);
    return core::Fail(core::Errorf("写文件失败: %w", *moved.error));
  }
  return {};
}

core::Status RunStep(ssh_session session, const SshLimits& limits, const std::string& command,
                     const char* out_label, const char* err_label, const char* failure,
                     log::Logger& logger) {
  if (command.empty()) return {};
  const CommandOutput run = RunSSHCommand(session, limits, command);
  logger.Debug(out_label, run.out);
  logger.Debug(err_label, run.err);
  if (run.error) return core::Fail(core::Errorf(failure, *run.error));
  return {};
}

}  // namespace

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string KnownHostsFile() {
  std::string file = storage::EnvOrSetting("QUILLON_KNOWN_HOSTS", "known_hosts");
  if (!file.empty()) return file;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.ssh/known_hosts";
}

core::Result<SSHConfig> DecodeSSHConfig(std::string_view json_text) {
  auto decoded = core::ParseJson(json_text);
  if (!decoded) return core::Fail(decoded.error());
  if (!decoded->is_object()) {
    return core::Fail(core::Sprintf("json: cannot unmarshal %s into value of type SSHConfig",
                                    decoded->type_name()));
  }
  SSHConfig config;
  for (const auto& [name, field] : {std::pair<const char*, std::string*>{"user", &config.user},
                                    {"password", &config.password},
                                    {"key", &config.private_key},
                                    {"host", &config.host},
                                    {"mode", &config.mode}}) {
    if (auto st = DecodeText(*decoded, name, *field); !st) return core::Fail(st.error());
  }
  if (const core::Json* port = FoldMember(*decoded, "port")) config.port = *port;
  return config;
}

core::Status WriteMultipleFilesViaSSH(const std::vector<RemoteFile>& files,
                                      const std::string& before_cmd, const std::string& after_cmd,
                                      log::Logger& logger, const SSHConfig& settings) {
  if (auto loaded = LoadSsh(); !loaded) return core::Fail(loaded.error());
  const std::string port = PortText(settings.port);
  const std::string key =
      !settings.mode.empty() && settings.mode != "password" ? settings.private_key : "";
  auto methods = BuildAuthMethods(settings.password, key);
  if (!methods) return core::Fail(methods.error());
  const auto limits = ReadSshLimits();
  if (!limits) return core::Fail(limits.error());
  // Past the deadline, whatever failed failed because of it: the watchdog ended the session.
  const auto fail = [&](core::Error error) -> core::Status {
    return core::Fail(limits->Expired() ? limits->OverallError() : std::move(error));
  };

  auto connection = Dial(settings, settings.host, port, *methods, *limits);
  if (!connection) return fail(core::Errorf("failed to dial: %w", connection.error()));
  ssh_session session = connection->session.get();

  if (auto st = RunStep(session, *limits, before_cmd, "[前置命令 STDOUT]", "[前置命令 STDERR]",
                        "执行前置命令失败: %w", logger);
      !st) {
    return fail(st.error());
  }
  if (!UploadViaSftp(session, files, logger)) {
    if (auto st = UploadViaShell(session, *limits, files, logger); !st) return fail(st.error());
  }
  if (auto st = RunStep(session, *limits, after_cmd, "[后置命令 STDOUT]", "[后置命令 STDERR]",
                        "执行后置命令失败: %w", logger);
      !st) {
    return fail(st.error());
  }
  return {};
}

core::Status DeploySSH(TargetConfig& config, log::Logger& logger) {
  auto certificate = ReadCertificate(config);
  if (!certificate) return core::Fail(certificate.error());
  auto provider_id = ReadProviderId(config);
  if (!provider_id) return core::Fail(provider_id.error());
  const auto key_path = TextMember(config, "keyPath");
  if (!key_path) return core::Fail("参数错误：keyPath");
  const auto cert_path = TextMember(config, "certPath");
  if (!cert_path) return core::Fail("参数错误：certPath");
  const std::string before = TextMember(config, "beforeCmd").value_or("");
  const std::string after = TextMember(config, "afterCmd").value_or("");

  auto access = ReadAccessText(*provider_id);
  if (!access) return core::Fail(access.error());
  auto settings = DecodeSSHConfig(*access);
  if (!settings) return core::Fail(settings.error());

  const std::vector<RemoteFile> files = {{*cert_path, certificate->cert, 0644},
                                         {*key_path, certificate->key, 0600}};
  if (auto st = WriteMultipleFilesViaSSH(files, before, after, logger, *settings); !st) {
    return core::Fail(core::Errorf("SSH 部署失败: %w", st.error()));
  }
  return {};
}

}  // namespace quillon::deploy

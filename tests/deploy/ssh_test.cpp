#include "deploy/ssh.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "deploy/deploy_env.h"
#include "deploy/dispatcher.h"
#include "deploy/tree_names.h"
#include "fakes/raw_http.h"
#include "fakes/sshd.h"
#include "live_processes.h"

namespace quillon::deploy {
namespace {

using core::Json;
using quillon::testing::NoneLeft;
using quillon::testing::ReadFile;
using quillon::testing::Sshd;
using quillon::testing::SshdOptions;
using quillon::testing::WriteFile;
using testing::DeployEnv;
using testing::kTestCert;
using testing::kTestKey;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A run-log line "[LEVEL] <time> - <message>".
bool HasLine(const std::string& log, const std::string& level, const std::string& message) {
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t end = std::min(log.find('\n', at), log.size());
    const std::string line = log.substr(at, end - at);
    const auto dash = line.find(" - ");
    if (line.starts_with("[" + level + "] ") && dash != std::string::npos &&
        line.substr(dash + 3) == message) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

class SshTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name : {"QUILLON_KNOWN_HOSTS", "QUILLON_CMD_TIMEOUT", "QUILLON_SSH_TIMEOUT"}) {
      unsetenv(name);
    }
  }

  // A server with its key recorded in this test's known-hosts file.
  std::unique_ptr<Sshd> StartServer(SshdOptions options = {}) {
    auto server = std::make_unique<Sshd>(options);
    TrustOnly(server->KnownHostsLines());
    return server;
  }
  void TrustOnly(const std::string& lines) {
    known_hosts_ = env_.dir() / "known_hosts";
    WriteFile(known_hosts_, lines);
    setenv("QUILLON_KNOWN_HOSTS", known_hosts_.c_str(), 1);
  }

  // Dispatches an ssh target with `access` as its credential record.
  core::Status DeploySsh(const Json& access, const std::filesystem::path& cert_path,
                         const std::filesystem::path& key_path, Json extra = Json::object()) {
    Json target = DeployEnv::Target(
        {{"provider", "ssh"}, {"certPath", cert_path.string()}, {"keyPath", key_path.string()}},
        env_.AddAccess(access, "ssh"));
    target.update(extra);
    return Deploy(target, env_.logger());
  }

  // Root's login on 127.0.0.1 with `private_key`.
  static Json KeyLogin(int port, const std::string& private_key) {
    return {{"host", "127.0.0.1"},
            {"port", port},
            {"user", "root"},
            {"key", private_key},
            {"mode", "key"}};
  }

  DeployEnv env_;
  std::filesystem::path known_hosts_;
};

TEST_F(SshTest, KeyLoginUploadsThroughSftpBetweenTheCommands) {
  auto server = StartServer();
  const auto key = server->MakeKey("", true);
  const auto out = env_.dir() / "remote dir/with blanks";
  const auto order = env_.dir() / "order.txt";
  auto st = DeploySsh(
      {{"host", "127.0.0.1"},
       {"port", server->port()},
       {"user", "root"},
       {"key", key.private_key},
       {"mode", "key"}},
      out / "cert file.pem", out / "private/key.pem",
      {{"beforeCmd", "echo before > '" + order.string() + "'; echo said-before; echo warn >&2"},
       {"afterCmd", "cat '" + (out / "cert file.pem").string() + "' >> '" + order.string() + "'"}});
  ASSERT_TRUE(st.has_value()) << st.error().Message() << "\n" << server->Log();

  EXPECT_EQ(ReadFile(out / "cert file.pem"), kTestCert);
  EXPECT_EQ(ReadFile(out / "private/key.pem"), kTestKey);
  EXPECT_EQ(quillon::testing::FileMode(out / "private/key.pem"), 0600u);
  EXPECT_EQ(ReadFile(order), std::string("before\n") + kTestCert);

  const std::string log = env_.RunLog();
  EXPECT_TRUE(HasLine(log, "DEBUG", "使用ssh部署到指定路径..."));
  EXPECT_TRUE(HasLine(log, "DEBUG", "[前置命令 STDOUT] said-before"));
  EXPECT_TRUE(HasLine(log, "DEBUG", "[前置命令 STDERR] warn"));
  EXPECT_TRUE(HasLine(log, "INFO", "SFTP 上传文件成功:  " + (out / "cert file.pem").string()));
  EXPECT_TRUE(HasLine(log, "INFO", "SFTP 上传文件成功:  " + (out / "private/key.pem").string()));
  EXPECT_TRUE(HasLine(log, "INFO", "全部文件通过 SFTP 上传成功"));
  EXPECT_TRUE(HasLine(log, "DEBUG", "[后置命令 STDOUT] "));
  EXPECT_FALSE(Contains(log, "改用 SSH 命令上传"));
}

TEST_F(SshTest, PasswordLoginIgnoresTheKeyInPasswordMode) {
  auto server = StartServer();
  const quillon::testing::PasswordUser user;
  const auto out = user.MakeWritableDir(env_.dir() / "user's files");
  auto st = DeploySsh({{"host", "127.0.0.1"},
                       {"port", std::to_string(server->port())},
                       {"user", user.name()},
                       {"password", user.password()},
                       {"key", "not a key at all"},
                       {"mode", "password"}},
                      out / "c.pem", out / "k.pem", {{"afterCmd", "id -un"}});
  ASSERT_TRUE(st.has_value()) << st.error().Message() << "\n" << server->Log();
  EXPECT_EQ(ReadFile(out / "c.pem"), kTestCert);
  EXPECT_TRUE(HasLine(env_.RunLog(), "DEBUG", "[后置命令 STDOUT] " + user.name()));

  // Key mode without a key falls back to the password.
  st = DeploySsh({{"host", "127.0.0.1"},
                  {"PORT", server->port()},
                  {"User", user.name()},
                  {"password", user.password()},
                  {"mode", "key"}},
                 out / "c2.pem", out / "k2.pem");
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(ReadFile(out / "k2.pem"), kTestKey);

  st = DeploySsh({{"host", "127.0.0.1"},
                  {"port", server->port()},
                  {"user", user.name()},
                  {"password", "wrong"},
                  {"mode", "password"}},
                 out / "c3.pem", out / "k3.pem");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Message().starts_with("SSH 部署失败: failed to dial: "))
      << st.error().Message();
  EXPECT_FALSE(std::filesystem::exists(out / "c3.pem"));
}

TEST_F(SshTest, EncryptedKeysNeedTheirPassphrase) {
  auto server = StartServer();
  const auto openssh = server->MakeKey("open sesame", true);
  const auto pem = server->MakeKey("pem pass", true, "PEM");
  const auto plain = server->MakeKey("", true);
  const auto out = env_.dir() / "out";
  const Json base = {
      {"host", "127.0.0.1"}, {"port", server->port()}, {"user", "root"}, {"mode", "key"}};
  const auto with = [&](const std::string& key, const std::string& password) {
    Json access = base;
    access["key"] = key;
    access["password"] = password;
    return access;
  };

  auto st = DeploySsh(with(openssh.private_key, "open sesame"), out / "1.pem", out / "1.key");
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  st = DeploySsh(with(pem.private_key, "pem pass"), out / "2.pem", out / "2.key");
  ASSERT_TRUE(st.has_value()) << st.error().Message();

  const struct {
    Json access;
    const char* prefix;
  } failures[] = {
      {with(openssh.private_key, "wrong"), "SSH 部署失败: 无法解析带密码的私钥: "},
      {with(pem.private_key, "wrong"), "SSH 部署失败: 无法解析带密码的私钥: "},
      {with(plain.private_key, "a password"), "SSH 部署失败: 无法解析带密码的私钥: "},
      {with(openssh.private_key, ""), "SSH 部署失败: 无法解析私钥: "},
      {with("-----BEGIN OPENSSH PRIVATE KEY-----\ngarbage\n", ""), "SSH 部署失败: 无法解析私钥: "},
      {with("", ""), "SSH 部署失败: 未提供有效的认证方式"},
  };
  const int connections = server->Connections();
  ASSERT_GE(connections, 2);  // the two logins above (and the start-up probe)
  for (const auto& f : failures) {
    st = DeploySsh(f.access, out / "x.pem", out / "x.key");
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Message().starts_with(f.prefix)) << st.error().Message();
  }
  EXPECT_FALSE(std::filesystem::exists(out / "x.pem"));
  EXPECT_EQ(server->Connections(), connections);  // keys are parsed before connecting
}

TEST_F(SshTest, UnknownAndChangedHostKeysAreRefused) {
  auto server = StartServer();
  const auto key = server->MakeKey("", true);
  const Json access = {{"host", "127.0.0.1"},
                       {"port", server->port()},
                       {"user", "root"},
                       {"key", key.private_key},
                       {"mode", "key"}};
  const auto out = env_.dir() / "out";
  const std::string port = std::to_string(server->port());

  TrustOnly("");
  auto st = DeploySsh(access, out / "c.pem", out / "k.pem");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Message().starts_with("SSH 部署失败: failed to dial: ssh: unknown host"))
      << st.error().Message();
  EXPECT_TRUE(Contains(st.error().Message(),
                       "ssh-keyscan -p " + port + " 127.0.0.1 >> '" + known_hosts_.string() + "'"))
      << st.error().Message();

  unsetenv("QUILLON_KNOWN_HOSTS");
  const char* home = std::getenv("HOME");
  const std::string old_home = home != nullptr ? home : "";
  setenv("HOME", env_.dir().c_str(), 1);  // no ~/.ssh/known_hosts there
  EXPECT_EQ(KnownHostsFile(), env_.dir().string() + "/.ssh/known_hosts");
  st = DeploySsh(access, out / "c.pem", out / "k.pem");
  setenv("HOME", old_home.c_str(), 1);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Contains(st.error().Message(), "ssh: unknown host")) << st.error().Message();

  TrustOnly(server->ChangedKnownHostsLines());
  st = DeploySsh(access, out / "c.pem", out / "k.pem");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(
      st.error().Message().starts_with("SSH 部署失败: failed to dial: ssh: host key mismatch"))
      << st.error().Message();
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(ReadFile(known_hosts_), server->ChangedKnownHostsLines());  // never rewritten

  // The IPv6 loopback address, with its recorded key.
  TrustOnly(server->KnownHostsLines());
  Json v6 = access;
  v6["host"] = "::1";
  st = DeploySsh(v6, out / "c.pem", out / "k.pem");
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(ReadFile(out / "c.pem"), kTestCert);
}

TEST_F(SshTest, ShellFallbackWithoutSftpKeepsPathsLiteral) {
  auto server = StartServer({.sftp = false});
  const auto key = server->MakeKey("", true);
  const auto out = env_.dir() / "it's a dir/$(touch pwned)";
  // Far more than one SSH window, so the transfer must wait for the remote side.
  std::string long_chain;
  while (long_chain.size() < 3'000'000) long_chain += kTestCert;
  auto st = DeploySsh({{"host", "127.0.0.1"},
                       {"port", server->port()},
                       {"user", "root"},
                       {"key", key.private_key},
                       {"mode", "key"}},
                      out / "cert; rm -rf x.pem", out / "key `id`.pem",
                      {{"certificate", {{"key", kTestKey}, {"cert", long_chain}}}});
  ASSERT_TRUE(st.has_value()) << st.error().Message() << "\n" << server->Log();
  EXPECT_EQ(ReadFile(out / "cert; rm -rf x.pem"), long_chain);
  EXPECT_EQ(ReadFile(out / "key `id`.pem"), kTestKey);
  EXPECT_EQ(quillon::testing::FileMode(out / "key `id`.pem"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(env_.dir() / "pwned"));

  const std::string log = env_.RunLog();
  EXPECT_TRUE(Contains(log, "[DEBUG] ") &&
              Contains(log, " - 创建 SFTP 客户端失败，改用 SSH 命令上传，错误:  "));
  EXPECT_TRUE(HasLine(log, "DEBUG", "[mkdir 命令 STDOUT] "));
  EXPECT_TRUE(HasLine(log, "DEBUG", "[写文件命令 STDERR] "));
  EXPECT_TRUE(
      HasLine(log, "INFO", "SSH 命令上传文件成功:  " + (out / "cert; rm -rf x.pem").string()));
  EXPECT_TRUE(HasLine(log, "INFO", "SSH 命令上传文件成功:  " + (out / "key `id`.pem").string()));
  EXPECT_FALSE(Contains(log, "SFTP 上传文件成功"));
}

TEST_F(SshTest, SftpFailureMidwayRewritesEveryFileThroughTheShell) {
  // SFTP may write into existing directories but not create new ones.
  auto server = StartServer({.sftp_denied_requests = "mkdir"});
  const auto key = server->MakeKey("", true);
  const auto out = env_.dir() / "existing";
  std::filesystem::create_directories(out);
  auto st = DeploySsh({{"host", "127.0.0.1"},
                       {"port", server->port()},
                       {"user", "root"},
                       {"key", key.private_key},
                       {"mode", "key"}},
                      out / "c.pem", out / "new/k.pem");
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(ReadFile(out / "new/k.pem"), kTestKey);

  const std::string log = env_.RunLog();
  const auto sftp_cert = log.find("SFTP 上传文件成功:  " + (out / "c.pem").string());
  const auto failed = log.find("SFTP 上传失败，改用 SSH 命令上传，错误:  创建远程目录失败 " +
                               (out / "new").string());
  const auto shell_cert = log.find("SSH 命令上传文件成功:  " + (out / "c.pem").string());
  const auto shell_key = log.find("SSH 命令上传文件成功:  " + (out / "new/k.pem").string());
  ASSERT_NE(sftp_cert, std::string::npos) << log;
  ASSERT_NE(failed, std::string::npos) << log;
  ASSERT_NE(shell_cert, std::string::npos);
  ASSERT_NE(shell_key, std::string::npos);
  EXPECT_LT(sftp_cert, failed);
  EXPECT_LT(failed, shell_cert);
  EXPECT_LT(shell_cert, shell_key);
}

TEST_F(SshTest, FailingRemoteCommandsAreLoggedAndStopTheDeployment) {
  auto server = StartServer();
  const auto key = server->MakeKey("", true);
  const Json access = {{"host", "127.0.0.1"},
                       {"port", server->port()},
                       {"user", "root"},
                       {"key", key.private_key},
                       {"mode", "key"}};
  const auto out = env_.dir() / "out";

  auto st = DeploySsh(
      access, out / "c.pem", out / "k.pem",
      {{"beforeCmd", "echo partial; echo broken >&2; exit 2"}, {"afterCmd", "touch after"}});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "SSH 部署失败: 执行前置命令失败: Process exited with status 2");
  EXPECT_FALSE(std::filesystem::exists(out));
  const std::string log = env_.RunLog();
  EXPECT_TRUE(HasLine(log, "DEBUG", "[前置命令 STDOUT] partial")) << log;
  EXPECT_TRUE(HasLine(log, "DEBUG", "[前置命令 STDERR] broken"));

  st = DeploySsh(access, out / "c.pem", out / "k.pem", {{"afterCmd", "exit 7"}});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "SSH 部署失败: 执行后置命令失败: Process exited with status 7");
  EXPECT_EQ(ReadFile(out / "k.pem"), kTestKey);  // the files were written before it ran
}

// A remote command that never ends is stopped at cmd_timeout, on the server too (OpenSSH passes
// the signal on for accounts other than root); the deployment as a whole at ssh_timeout, also
// when a command's own limit is longer.
TEST_F(SshTest, HungRemoteCommandsRunIntoTheirLimits) {
  auto server = StartServer();
  const quillon::testing::PasswordUser user;
  const auto out = user.MakeWritableDir(env_.dir() / "out");
  const Json access = {{"host", "127.0.0.1"},
                       {"port", server->port()},
                       {"user", user.name()},
                       {"password", user.password()},
                       {"mode", "password"}};
  const struct {
    const char* cmd_timeout;
    const char* ssh_timeout;
    Json commands;
    const char* error;
    std::vector<std::string> left;
  } cases[] = {
      {"2",
       "",
       {{"afterCmd", "echo still; sleep 4271 & sleep 4272"}},
       "SSH 部署失败: 执行后置命令失败: remote command timed out after 2s (cmd_timeout)",
       {"4271", "4272"}},
      {"600",
       "3",
       {{"beforeCmd", "sleep 4273"}},
       "SSH 部署失败: ssh deployment timed out after 3s (ssh_timeout)",
       {"4273"}},
  };
  for (const auto& c : cases) {
    setenv("QUILLON_CMD_TIMEOUT", c.cmd_timeout, 1);
    setenv("QUILLON_SSH_TIMEOUT", c.ssh_timeout, 1);
    const auto started = std::chrono::steady_clock::now();
    const auto st = DeploySsh(access, out / "c.pem", out / "k.pem", c.commands);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9)) << c.error;
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), c.error);
    for (const std::string& seconds : c.left) EXPECT_TRUE(NoneLeft({"sleep", seconds})) << seconds;
  }
  // What the command wrote before it was stopped is logged.
  EXPECT_TRUE(HasLine(env_.RunLog(), "DEBUG", "[后置命令 STDOUT] still")) << env_.RunLog();
}

// A server that never speaks, and one whose SFTP subsystem never answers (a wait libssh itself
// does not limit): both end at ssh_timeout.
TEST_F(SshTest, HungServersRunIntoTheDeploymentLimit) {
  const fakes::SilentServer silent;
  const std::string url = silent.Url();  // http://127.0.0.1:<port>/
  const int silent_port = std::stoi(url.substr(url.rfind(':') + 1));
  auto server = StartServer(SshdOptions{.sftp_command = "cat >/dev/null"});
  const auto key = server->MakeKey("", true);
  // The limit bounds connecting as well: the server that works gets time to log in.
  const struct {
    int port;
    const char* ssh_timeout;
    std::chrono::seconds within;
  } cases[] = {{silent_port, "1", std::chrono::seconds(4)},
               {server->port(), "3", std::chrono::seconds(10)}};
  for (const auto& c : cases) {
    setenv("QUILLON_SSH_TIMEOUT", c.ssh_timeout, 1);
    const Json access = KeyLogin(c.port, key.private_key);
    const auto started = std::chrono::steady_clock::now();
    const auto st = DeploySsh(access, env_.dir() / "c.pem", env_.dir() / "k.pem");
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.within) << c.port;
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), "SSH 部署失败: ssh deployment timed out after " +
                                        std::string(c.ssh_timeout) + "s (ssh_timeout)");
  }
}

// Key and certificate are uploaded under temporary names and renamed into place together,
// through SFTP and through the shell alike: a failed key upload leaves the old certificate, and a
// replaced key keeps its mode and group, and its symbolic link.
TEST_F(SshTest, ReplacesKeyAndCertificateWholeOrLeavesBoth) {
  for (const bool sftp : {true, false}) {
    SCOPED_TRACE(sftp ? "sftp" : "shell");
    auto server = StartServer({.sftp = sftp});
    const auto key = server->MakeKey("", true);
    const Json access = {{"host", "127.0.0.1"},
                         {"port", server->port()},
                         {"user", "root"},
                         {"key", key.private_key},
                         {"mode", "key"}};
    const auto out = env_.dir() / (sftp ? "via-sftp" : "via-shell");
    std::filesystem::create_directories(out / "keys");
    WriteFile(out / "cert.pem", "old cert");
    WriteFile(out / "keys/real.key", "old key");
    ASSERT_EQ(chmod((out / "keys/real.key").c_str(), 0640), 0);
    ASSERT_EQ(chown((out / "keys/real.key").c_str(), 0, 4), 0);  // group adm, say
    std::filesystem::create_symlink("keys/real.key", out / "key.pem");
    WriteFile(out / "plain-file", "");
    const auto before = testing::TreeNames(out);

    auto st = DeploySsh(access, out / "cert.pem", out / "plain-file/k.pem");
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), "SSH 部署失败: 创建目录失败: Process exited with status 1");
    EXPECT_EQ(ReadFile(out / "cert.pem"), "old cert");
    EXPECT_EQ(testing::TreeNames(out), before);

    const std::size_t log_before = env_.RunLog().size();
    st = DeploySsh(access, out / "cert.pem", out / "key.pem");
    ASSERT_TRUE(st.has_value()) << st.error().Message() << "\n" << server->Log();
    EXPECT_EQ(ReadFile(out / "cert.pem"), kTestCert);
    EXPECT_TRUE(std::filesystem::is_symlink(out / "key.pem"));
    EXPECT_EQ(ReadFile(out / "keys/real.key"), kTestKey);
    struct stat key_stat {};
    ASSERT_EQ(stat((out / "keys/real.key").c_str(), &key_stat), 0);
    EXPECT_EQ(key_stat.st_mode & 07777, 0640u);
    EXPECT_EQ(key_stat.st_gid, 4u);
    EXPECT_EQ(testing::TreeNames(out), before);
    // With SFTP the old files were replaced without the shell's help.
    const std::string log = env_.RunLog().substr(log_before);
    EXPECT_EQ(Contains(log, "改用 SSH 命令上传"), !sftp) << log;
  }
}

TEST_F(SshTest, TargetAndConnectionChecks) {
  const std::string access_id =
      env_.AddAccess({{"host", "127.0.0.1"}, {"user", "root"}, {"password", "x"}});
  const auto target = [&](const Json& changes) {
    return DeployEnv::Patched(DeployEnv::Target({{"certPath", "c"}, {"keyPath", "k"}}, access_id),
                              changes);
  };
  const struct {
    Json target;
    std::string error;
  } cases[] = {
      {target({{"certificate", nullptr}}), "证书不存在"},
      {target({{"provider_id", nullptr}}), "参数错误：provider_id"},
      {target({{"keyPath", 1}}), "参数错误：keyPath"},
      {target({{"certPath", nullptr}}), "参数错误：certPath"},
      {target({{"provider_id", "999"}}), "API授权不存在：999"},
      {target({{"provider_id", env_.AddAccess({{"user", 5}})}}),
       "json: cannot unmarshal number into field SSHConfig.user of type string"},
  };
  for (auto c : cases) EXPECT_EQ(DeploySSH(c.target, env_.logger()).error().Message(), c.error);

  // Without a port the standard one is dialled; nothing listens there in the test machine.
  Json no_port = target({});
  auto st = DeploySSH(no_port, env_.logger());
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(
      st.error().Message().starts_with("SSH 部署失败: failed to dial: dial tcp 127.0.0.1:22"))
      << st.error().Message();
}

TEST(SshHelpers, QuotingAndConfigDecoding) {
  EXPECT_EQ(ShellQuote("a b"), "'a b'");
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(ShellQuote(""), "''");

  auto config = DecodeSSHConfig(
      R"({"HOST":"h","Port":2222.9,"user":null,"Key":"k","MODE":"key","extra":[1]})");
  ASSERT_TRUE(config.has_value()) << config.error().Message();
  EXPECT_EQ(config->host, "h");
  EXPECT_EQ(config->port, 2222.9);
  EXPECT_EQ(config->user, "");
  EXPECT_EQ(config->private_key, "k");
  EXPECT_EQ(config->mode, "key");
  EXPECT_EQ(DecodeSSHConfig("[]").error().Message(),
            "json: cannot unmarshal array into value of type SSHConfig");
}

}  // namespace
}  // namespace quillon::deploy

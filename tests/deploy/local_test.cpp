/*
 * Runs DeployLocalhost against real files and real shell commands and checks both the returned
 * status and what is left on disk. A test opens a DeployEnv, whose directory is the working
 * directory while it lives, builds a config with DeployEnv::Target, deploys it and reads the files
 * back. Error texts are compared literally, so a change of wording in the deploy code shows up
 * here. The command time limit comes from an environment variable shared by the whole process, so
 * the test that sets it also removes it.
 */
#include "deploy/local.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "deploy/deploy_env.h"
#include "deploy/tree_names.h"
#include "live_processes.h"

namespace quillon::deploy {
namespace {

using core::Json;
using quillon::testing::ReadFile;
using testing::DeployEnv;
using testing::kTestCert;
using testing::kTestKey;

// The commands themselves prove the order. The before command ends with a test that fails if the
// certificate already exists, which would fail the deployment, and the after command prints the
// key, so the key has to be in place by then.
TEST(DeployLocalhost, WritesBothFilesBetweenTheCommands) {
  DeployEnv env;
  // The space in the path and the missing levels make the deploy create nested directories and
  // keep the path unsplit. The commands quote the path for the same reason.
  const auto out = env.dir() / "new dir/deeper";
  Json config = DeployEnv::Target(
      {{"provider", "localhost"},
       {"certPath", (out / "cert.pem").string()},
       {"keyPath", (out / "k/key.pem").string()},
       {"beforeCmd", "echo before > order.txt; test ! -e '" + (out / "cert.pem").string() + "'"},
       {"afterCmd",
        "echo after >> order.txt; cat '" + (out / "k/key.pem").string() + "' >> order.txt"}},
      "");
  auto st = DeployLocalhost(config);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(ReadFile(out / "cert.pem"), kTestCert);
  EXPECT_EQ(ReadFile(out / "k/key.pem"), kTestKey);
  // The commands name order.txt without a directory, so finding it here also shows that they run
  // in the working directory.
  EXPECT_EQ(ReadFile(env.dir() / "order.txt"), std::string("before\nafter\n") + kTestKey);
  EXPECT_EQ(quillon::testing::FileMode(out / "k/key.pem"), 0600u);

  // An existing file is truncated and keeps its permissions; relative paths are taken from the
  // working directory; empty commands do nothing.
  quillon::testing::WriteFile(env.dir() / "c.pem", std::string(4096, 'x'));
  // 0640 differs from the modes given to new files (0644 for a certificate, 0600 for a key), so
  // finding it afterwards can only mean that the old mode was kept.
  chmod((env.dir() / "c.pem").c_str(), 0640);
  Json again = DeployEnv::Target(
      {{"certPath", "c.pem"}, {"keyPath", "k.pem"}, {"beforeCmd", ""}, {"afterCmd", 5}}, "");
  // The number 5 as afterCmd does not fail the deployment: a command that is not a string counts
  // as no command.
  ASSERT_TRUE(DeployLocalhost(again).has_value());
  EXPECT_EQ(ReadFile(env.dir() / "c.pem"), kTestCert);
  EXPECT_EQ(quillon::testing::FileMode(env.dir() / "c.pem"), 0640u);
}

// The cases build on each other: the failing after command leaves the target directory behind, and
// the last two cases need that directory to exist.
TEST(DeployLocalhost, FailuresStopBeforeLaterSteps) {
  DeployEnv env;
  const auto dir = env.dir() / "target";
  const auto target = [&](Json extra) {
    // update() overwrites top-level keys, so a case that passes certPath or keyPath replaces the
    // default one and leaves the other valid.
    Json config = DeployEnv::Target(
        {{"certPath", (dir / "c.pem").string()}, {"keyPath", (dir / "k.pem").string()}}, "");
    config.update(extra);
    return config;
  };

  Json failing_before = target({{"beforeCmd", "echo oops >&2; exit 3"}});
  // The message is the exit status, a comma and what the command wrote to standard error, with its
  // newline kept. A silent command therefore leaves the message ending in a comma and a space, as
  // in the next case.
  EXPECT_EQ(DeployLocalhost(failing_before).error().Message(),
            "前置命令执行失败: exit status 3, oops\n");
  EXPECT_FALSE(std::filesystem::exists(dir));  // nothing created, nothing written

  // The after command runs once both files are in place, and its failure does not take them back.
  Json failing_after = target({{"afterCmd", "false"}});
  EXPECT_EQ(DeployLocalhost(failing_after).error().Message(), "后置命令执行失败: exit status 1, ");
  EXPECT_TRUE(std::filesystem::exists(dir / "k.pem"));

  // A plain file stands where a parent directory is needed, so creating the directory fails
  // whatever the user's rights are.
  quillon::testing::WriteFile(env.dir() / "file", "");
  Json blocked = target({{"certPath", (env.dir() / "file/c.pem").string()}});
  EXPECT_TRUE(DeployLocalhost(blocked).error().Message().starts_with("创建证书保存目录失败: "));
  Json blocked_key = target({{"keyPath", (env.dir() / "file/k.pem").string()}});
  EXPECT_TRUE(DeployLocalhost(blocked_key).error().Message().starts_with("创建私钥保存目录失败: "));
  // The parent of this path exists, so the directory step passes and the failure comes from
  // writing to a path that is itself a directory.
  Json dir_as_cert = target({{"certPath", dir.string()}});
  EXPECT_TRUE(DeployLocalhost(dir_as_cert).error().Message().starts_with("写入证书失败: "));
  Json dir_as_key = target({{"keyPath", dir.string()}});
  EXPECT_TRUE(DeployLocalhost(dir_as_key).error().Message().starts_with("写入私钥失败: "));

  const struct {
    Json config;
    const char* error;
  } checks[] = {
      {Json{{"keyPath", "k"}, {"certPath", "c"}}, "证书不存在"},
      {DeployEnv::Target({{"certPath", "c"}}, ""), "参数错误：keyPath"},
      {DeployEnv::Target({{"keyPath", "k"}, {"certPath", 1}}, ""), "参数错误：certPath"},
  };
  // Each entry is copied because the array is const and the call is given a config it may modify.
  for (auto c : checks) EXPECT_EQ(DeployLocalhost(c.config).error().Message(), c.error);
}

// A hung command is killed at cmd_timeout with what it started; what it wrote so far is kept.
TEST(DeployLocalhost, CommandsRunWithinCmdTimeout) {
  DeployEnv env;
  setenv("QUILLON_CMD_TIMEOUT", "1", 1);
  // The shell waits for a sleep in the background. Killing just the shell would leave that sleep
  // running, and its unusual argument lets the check below find it. The message quotes standard
  // error ("slow") and leaves out standard output ("said").
  Json config = DeployEnv::Target({{"certPath", "c.pem"},
                                   {"keyPath", "k.pem"},
                                   {"afterCmd", "echo said; echo slow >&2; sleep 4252 & wait"}},
                                  "");
  const auto started = std::chrono::steady_clock::now();
  const auto st = DeployLocalhost(config);
  // Five seconds leaves slack over the limit of one, yet is far below the 4252 seconds the command
  // would take.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "后置命令执行失败: timed out after 1s (cmd_timeout), slow\n");
  EXPECT_TRUE(quillon::testing::NoneLeft({"sleep", "4252"}));

  setenv("QUILLON_CMD_TIMEOUT", "0", 1);
  // The command "true" would succeed, so the failure comes from the limit being refused. With
  // nothing on standard error, the message again ends in a comma and a space.
  Json bad =
      DeployEnv::Target({{"certPath", "c.pem"}, {"keyPath", "k.pem"}, {"beforeCmd", "true"}}, "");
  EXPECT_EQ(DeployLocalhost(bad).error().Message(),
            "前置命令执行失败: QUILLON_CMD_TIMEOUT: \"0\" is not a number of seconds from 1 to "
            "86400, ");
  unsetenv("QUILLON_CMD_TIMEOUT");
}

// Key and certificate are replaced whole and together: temporary files beside the targets,
// renamed into place only when both are written.
TEST(DeployLocalhost, ReplacesBothFilesWholeOrNeither) {
  DeployEnv env;
  const auto site = env.dir() / "site";
  std::filesystem::create_directories(site / "keys");
  quillon::testing::WriteFile(site / "cert.pem", "old cert");
  quillon::testing::WriteFile(site / "keys/real.key", "old key");
  chmod((site / "keys/real.key").c_str(), 0640);
  // Giving a file to user 0 and group 4 takes root's rights, so without them the test stops here.
  ASSERT_EQ(chown((site / "keys/real.key").c_str(), 0, 4), 0);  // group adm, say
  // The link text is relative to the link's own directory, not to the working directory, so the
  // deploy has to resolve it from there.
  std::filesystem::create_symlink("keys/real.key", site / "key.pem");
  // This list of names is compared again after the failures and after the success, so a temporary
  // file left behind in either case is noticed.
  const auto before = testing::TreeNames(site);

  // A key directory that cannot be made: neither file changes, nothing is left behind.
  quillon::testing::WriteFile(env.dir() / "plain-file", "");
  Json blocked = DeployEnv::Target({{"certPath", (site / "cert.pem").string()},
                                    {"keyPath", (env.dir() / "plain-file/k/key.pem").string()}},
                                   "");
  EXPECT_TRUE(DeployLocalhost(blocked).error().Message().starts_with("创建私钥保存目录失败: "));
  EXPECT_EQ(ReadFile(site / "cert.pem"), "old cert");

  // The key's target is a directory: found before anything is renamed.
  std::filesystem::create_directory(site / "key-dir");
  Json dir_as_key = DeployEnv::Target(
      {{"certPath", (site / "cert.pem").string()}, {"keyPath", (site / "key-dir").string()}}, "");
  EXPECT_EQ(DeployLocalhost(dir_as_key).error().Message(),
            "写入私钥失败: open " + (site / "key-dir").string() + ": Is a directory");
  EXPECT_EQ(ReadFile(site / "cert.pem"), "old cert");
  // The directory was made by the test itself and has to go before the names can match the first
  // list.
  std::filesystem::remove(site / "key-dir");
  EXPECT_EQ(testing::TreeNames(site), before);

  // Success: the link stays a link and the file it names holds the new key, with the old file's
  // mode, owner and group.
  Json good = DeployEnv::Target(
      {{"certPath", (site / "cert.pem").string()}, {"keyPath", (site / "key.pem").string()}}, "");
  auto st = DeployLocalhost(good);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(ReadFile(site / "cert.pem"), kTestCert);
  // Renaming onto key.pem itself would replace the link with a plain file, so the link has to be
  // followed first and the rename done on keys/real.key.
  EXPECT_TRUE(std::filesystem::is_symlink(site / "key.pem"));
  EXPECT_EQ(std::filesystem::read_symlink(site / "key.pem"), "keys/real.key");
  EXPECT_EQ(ReadFile(site / "keys/real.key"), kTestKey);
  // The renamed file is a new one, so mode and group have to be carried over from the old file on
  // purpose. The mask 07777 drops the file type bits that st_mode also holds.
  struct stat key_stat {};
  ASSERT_EQ(stat((site / "keys/real.key").c_str(), &key_stat), 0);
  EXPECT_EQ(key_stat.st_mode & 07777, 0640u);
  EXPECT_EQ(key_stat.st_gid, 4u);
  EXPECT_EQ(testing::TreeNames(site), before);

  // New files: 0644 for the certificate, 0600 for the key; still nothing else in the directory.
  const auto fresh = env.dir() / "fresh";
  Json created = DeployEnv::Target(
      {{"certPath", (fresh / "c.pem").string()}, {"keyPath", (fresh / "k.pem").string()}}, "");
  ASSERT_TRUE(DeployLocalhost(created).has_value());
  EXPECT_EQ(quillon::testing::FileMode(fresh / "c.pem"), 0644u);
  EXPECT_EQ(quillon::testing::FileMode(fresh / "k.pem"), 0600u);
  EXPECT_EQ(testing::TreeNames(fresh), (std::vector<std::string>{"c.pem", "k.pem"}));
}

}  // namespace
}  // namespace quillon::deploy

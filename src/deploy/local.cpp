#include "deploy/local.h"

#include <filesystem>
#include <string>

#include "core/exec_command.h"
#include "core/format.h"
#include "deploy/file_replace.h"
#include "deploy/time_limits.h"

namespace quillon::deploy {
namespace {

core::Status CreateParent(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  // 0777 before the umask, like any directory a user's tools create.
  std::filesystem::create_directories(parent, ec);
  if (ec) return core::Fail(core::Sprintf("mkdir %s: %s", parent.string(), ec.message()));
  return {};
}

// Runs one of the operator's commands (they come from the operator's own deployment settings:
// running them is the job) for at most cmd_timeout, keeping the first MiB of each output. A
// command still running then is killed with everything it started.
core::CommandRun RunOperatorCommand(const std::string& command) {
  if (command.empty()) return {};  // runs nothing, and succeeds
  const auto limit = CommandTimeLimit();
  if (!limit) {
    core::CommandRun refused;
    refused.error = limit.error();
    return refused;
  }
  core::CommandRun run =
      core::ExecCommand(command, {.time_limit = *limit, .max_kept = kMaxCommandOutput});
  if (run.timed_out) {
    run.error = core::Error(
        core::Sprintf("timed out after %v (%s)", core::Duration(*limit), kCmdTimeoutSetting));
  }
  return run;
}

}  // namespace

core::Status DeployLocalhost(TargetConfig& config) {
  auto certificate = ReadCertificate(config);
  if (!certificate) return core::Fail(certificate.error());
  const auto key_path = TextMember(config, "keyPath");
  if (!key_path) return core::Fail("参数错误：keyPath");
  const auto cert_path = TextMember(config, "certPath");
  if (!cert_path) return core::Fail("参数错误：certPath");

  if (const auto before = TextMember(config, "beforeCmd")) {
    const core::CommandRun run = RunOperatorCommand(*before);
    if (run.error)
      return core::Fail(core::Sprintf("前置命令执行失败: %v, %s", *run.error, run.err));
  }
  if (auto st = CreateParent(*cert_path); !st) {
    return core::Fail("创建证书保存目录失败: " + st.error().Message());
  }
  if (auto st = CreateParent(*key_path); !st) {
    return core::Fail("创建私钥保存目录失败: " + st.error().Message());
  }
  // Both or neither: a new certificate beside the old key would stop the web server.
  const FileReplacement files[] = {{*cert_path, certificate->cert, 0644, "写入证书失败: %v"},
                                   {*key_path, certificate->key, 0600, "写入私钥失败: %v"}};
  if (auto st = ReplaceFilesTogether(files); !st) return st;
  if (const auto after = TextMember(config, "afterCmd")) {
    const core::CommandRun run = RunOperatorCommand(*after);
    if (run.error)
      return core::Fail(core::Sprintf("后置命令执行失败: %v, %s", *run.error, run.err));
  }
  return {};
}

}  // namespace quillon::deploy

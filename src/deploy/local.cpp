#include "deploy/local.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/exec_command.h"
#include "core/format.h"
#include "deploy/time_limits.h"

namespace quillon::deploy {
namespace {

// "open <path>: <reason>", the way file errors read elsewhere in the program's texts.
core::Error PathError(const char* op, const std::string& path, int error) {
  return core::Error(core::Sprintf("%s %s: %s", op, path, std::strerror(error)));
}

core::Status CreateParent(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  // 0777 before the umask, like any directory a user's tools create.
  std::filesystem::create_directories(parent, ec);
  if (ec) return core::Fail(core::Sprintf("mkdir %s: %s", parent.string(), ec.message()));
  return {};
}

// Creates the file with `mode` or truncates an existing one (which keeps its permissions).
core::Status WriteWholeFile(const std::string& path, const std::string& content, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return core::Fail(PathError("open", path, errno));
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return core::Fail(PathError("write", path, error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return core::Fail(PathError("close", path, errno));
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
  if (auto st = WriteWholeFile(*cert_path, certificate->cert, 0644); !st) {
    return core::Fail(core::Sprintf("写入证书失败: %v", st.error()));
  }
  if (auto st = WriteWholeFile(*key_path, certificate->key, 0600); !st) {
    return core::Fail(core::Sprintf("写入私钥失败: %v", st.error()));
  }
  if (const auto after = TextMember(config, "afterCmd")) {
    const core::CommandRun run = RunOperatorCommand(*after);
    if (run.error)
      return core::Fail(core::Sprintf("后置命令执行失败: %v, %s", *run.error, run.err));
  }
  return {};
}

}  // namespace quillon::deploy

#include "storage/run_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <thread>

#include "core/format.h"

namespace quillon::storage {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPollInterval{100};

// The holder's id as it wrote it. A holder that has only just taken the lock may not have written
// it yet, leaving the file empty or naming an earlier run that has ended, so the file is read
// again a few times.
long ReadHolder(int fd) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    char text[32];
    const ssize_t n = ::pread(fd, text, sizeof text, 0);
    long pid = 0;
    if (n > 0 && std::from_chars(text, text + n, pid).ec == std::errc() && pid > 0 &&
        (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) {
      return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// Writes over the previous holder's id and then cuts the file to length, so that a reader never
// finds it empty once it has been written.
void WriteHolder(int fd) {
  const std::string text = std::to_string(::getpid()) + "\n";
  if (::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
    (void)::ftruncate(fd, static_cast<off_t>(text.size()));
  }
}

core::Error HeldError(const std::string& path, long pid) {
  RunLockHeld held;
  held.path = path;
  held.pid = pid;
  std::string message =
      pid > 0 ? core::Sprintf("另一个 quillon 进程 (PID %d) 正在运行, 锁文件 %s 被占用", pid, path)
              : core::Sprintf("另一个 quillon 进程正在运行, 锁文件 %s 被占用", path);
  return core::Error::Typed(std::move(message), std::move(held));
}

}  // namespace

core::Result<RunLock> RunLock::Take(const std::string& path, std::chrono::milliseconds wait,
                                    const std::function<void(long holder_pid)>& on_wait) {
  std::error_code ec;
  const std::string shown = std::filesystem::absolute(path, ec).lexically_normal().string();
  // Close-on-exec: a program that a deployment starts, and that may outlive this run, must not
  // keep the lock.
  core::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    return core::Fail(core::Sprintf("打开锁文件 %s 失败: %s", shown, core::ErrnoText(errno)));
  }
  const auto deadline = Clock::now() + wait;
  bool waiting = false;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      return core::Fail(core::Sprintf("锁定 %s 失败: %s", shown, core::ErrnoText(errno)));
    }
    const auto now = Clock::now();
    if (now >= deadline) return core::Fail(HeldError(shown, ReadHolder(fd.get())));
    if (!waiting && on_wait) on_wait(ReadHolder(fd.get()));
    waiting = true;
    std::this_thread::sleep_for(std::min<Clock::duration>(kPollInterval, deadline - Clock::now()));
  }
  WriteHolder(fd.get());
  return RunLock(std::move(fd));
}

}  // namespace quillon::storage

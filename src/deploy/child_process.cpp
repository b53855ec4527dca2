#include "deploy/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/format.h"
#include "core/posix_io.h"

extern char** environ;

namespace quillon::deploy {
namespace {

using Clock = std::chrono::steady_clock;
using Stage = ChildProcessFailure::Stage;

core::Error Failure(Stage stage, std::string message, bool timed_out = false) {
  ChildProcessFailure detail;
  detail.stage = stage;
  detail.timed_out = timed_out;
  return core::Error::Typed(std::move(message), detail);
}

// Writing to a plugin that has stopped reading must give EPIPE, not end this process: the
// signal is blocked on this thread while writing and a pending one is consumed afterwards.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_set_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_set_{};
  sigset_t old_mask_{};
  bool was_pending_ = false;
};

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

std::string TimeoutText(std::chrono::milliseconds limit) {
  return core::Sprintf("插件运行超时（超过 %s），已终止", core::FormatDuration(limit));
}

// Kills the program's whole process group and reaps it.
void Kill(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

core::Result<ChildProcessRun> RunChildProcess(const std::string& path, const std::string& input,
                                              std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  auto in_pipe = core::MakePipe();
  if (!in_pipe) return core::Fail(Failure(Stage::kStdinPipe, in_pipe.error().Message()));
  auto out_pipe = core::MakePipe();
  if (!out_pipe) return core::Fail(Failure(Stage::kStdoutPipe, out_pipe.error().Message()));
  core::UniqueFd &in_read = in_pipe->read, &in_write = in_pipe->write;
  core::UniqueFd &out_read = out_pipe->read, &out_write = out_pipe->write;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that a time-out ends whatever the plugin started as well; default
  // signal handling and an empty mask whatever this process uses.
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string program = path;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    return core::Fail(
        Failure(Stage::kStart, "fork/exec " + path + ": " + core::ErrnoText(spawned)));
  }
  in_read.Close();
  out_write.Close();

  ChildProcessRun run;
  {
    const SigpipeGuard guard;
    ::fcntl(in_write.get(), F_SETFL, ::fcntl(in_write.get(), F_GETFL) | O_NONBLOCK);
    std::size_t sent = 0;
    if (input.empty()) in_write.Close();
    char buffer[65536];
    // Feed the input and drain the output together: a plugin may answer before it has read all.
    while (out_read.get() >= 0) {
      pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {in_write.get(), POLLOUT, 0}};
      const nfds_t count = in_write.get() >= 0 ? 2 : 1;
      const int wait_ms = RemainingMs(deadline);
      if (wait_ms == 0 && Clock::now() >= deadline) {
        Kill(pid);
        return core::Fail(Failure(Stage::kRead, TimeoutText(limit), true));
      }
      const int ready = ::poll(fds, count, wait_ms);
      if (ready < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        Kill(pid);
        return core::Fail(Failure(Stage::kRead, "poll: " + core::ErrnoText(error)));
      }
      if (count == 2 && fds[1].revents != 0) {
        const ssize_t n = ::write(in_write.get(), input.data() + sent, input.size() - sent);
        if (n < 0 && errno == EPIPE) {
          // It stopped reading; what it has written still decides the outcome.
          in_write.Close();
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          const int error = errno;
          Kill(pid);
          return core::Fail(Failure(Stage::kWrite, "write |1: " + core::ErrnoText(error)));
        }
        if (n > 0) sent += static_cast<std::size_t>(n);
        if (sent == input.size()) in_write.Close();
      }
      if (fds[0].revents != 0) {
        const ssize_t n = ::read(out_read.get(), buffer, sizeof buffer);
        if (n > 0) {
          run.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
          out_read.Close();
        } else if (errno != EINTR && errno != EAGAIN) {
          const int error = errno;
          Kill(pid);
          return core::Fail(Failure(Stage::kRead, "read |0: " + core::ErrnoText(error)));
        }
      }
    }
  }

  // The output has ended; the program still has until the deadline to exit.
  int status = 0;
  for (auto pause = std::chrono::milliseconds(1);;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      return core::Fail(Failure(Stage::kWait, "wait: " + core::ErrnoText(errno)));
    }
    if (Clock::now() >= deadline) {
      Kill(pid);
      return core::Fail(Failure(Stage::kWait, TimeoutText(limit), true));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  if (WIFEXITED(status)) {
    run.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.exited_normally = false;
    run.exit_status = 128 + WTERMSIG(status);
  }
  return run;
}

}  // namespace quillon::deploy

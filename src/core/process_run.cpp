#include "core/process_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/posix_io.h"

extern char** environ;

namespace quillon::core {
namespace {

using Clock = std::chrono::steady_clock;
using Stage = ProcessFailure::Stage;
using std::chrono::milliseconds;

// How often an exit is looked for while the outputs stay quiet.
constexpr milliseconds kExitCheck{50};

Error Failure(Stage stage, std::string message) {
  ProcessFailure detail;
  detail.stage = stage;
  return Error::Typed(std::move(message), detail);
}

// Writing to a program that has stopped reading must give EPIPE, not end this process: the
// signal is blocked on this thread while feeding it and a pending one is consumed afterwards.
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

// One output being read: the first max_kept bytes are kept, the rest only counted.
struct Output {
  UniqueFd fd;
  std::string* kept = nullptr;
  std::size_t* dropped = nullptr;

  void Take(const char* data, std::size_t size, std::size_t max_kept) {
    const std::size_t room = kept->size() < max_kept ? max_kept - kept->size() : 0;
    const std::size_t keep = std::min(room, size);
    kept->append(data, keep);
    *dropped += size - keep;
  }
};

// True once the program has exited. WNOWAIT leaves it a zombie until it is reaped at the end, so
// its id, and with it the id of its process group, cannot be reused while we may still signal it.
bool HasExited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno != EINTR;  // nothing left to wait for: the final wait reports why
  }
  return info.si_pid == pid;
}

void SignalGroup(pid_t pid, int signal) {
  ::kill(-pid, signal);
  // A stopped member would only get SIGTERM once continued.
  if (signal == SIGTERM) ::kill(-pid, SIGCONT);
}

Result<int> Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(Failure(Stage::kWait, "wait: " + ErrnoText(errno)));
  }
  return status;
}

Error KillAndFail(pid_t pid, Stage stage, std::string message) {
  SignalGroup(pid, SIGKILL);
  (void)Reap(pid);
  return Failure(stage, std::move(message));
}

// Starts the program in a process group of its own, with an empty signal mask and the default
// action for the signals it may be ended with, whatever this process uses.
Result<pid_t> Spawn(const ProcessSpec& spec, int in_fd, int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  if (err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigemptyset(&default_signals);
  for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) {
    sigaddset(&default_signals, signal);
  }
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = spec.argv;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, args.front().c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    return Fail(
        Failure(Stage::kStart, "fork/exec " + spec.argv.front() + ": " + ErrnoText(spawned)));
  }
  return pid;
}

int WaitMs(Clock::time_point now, Clock::time_point next) {
  if (next <= now) return 0;
  return static_cast<int>(std::chrono::ceil<milliseconds>(next - now).count());
}

}  // namespace

Result<ProcessOutcome> RunProcess(const ProcessSpec& spec) {
  if (spec.argv.empty()) return Fail(Failure(Stage::kStart, "fork/exec: no program"));
  ProcessOutcome outcome;
  std::optional<Pipe> in_pipe, err_pipe;
  if (spec.input) {
    auto pipe = MakePipe();
    if (!pipe) return Fail(Failure(Stage::kStdinPipe, pipe.error().Message()));
    in_pipe = std::move(*pipe);
  }
  auto out_pipe = MakePipe();
  if (!out_pipe) return Fail(Failure(Stage::kStdoutPipe, out_pipe.error().Message()));
  if (spec.keep_err) {
    auto pipe = MakePipe();
    if (!pipe) return Fail(Failure(Stage::kStderrPipe, pipe.error().Message()));
    err_pipe = std::move(*pipe);
  }
  const auto started = Spawn(spec, in_pipe ? in_pipe->read.get() : -1, out_pipe->write.get(),
                             err_pipe ? err_pipe->write.get() : -1);
  if (!started) return Fail(started.error());
  const pid_t pid = *started;
  const Clock::time_point start = Clock::now();
  const std::optional<Clock::time_point> deadline =
      spec.time_limit ? std::optional(start + *spec.time_limit) : std::nullopt;

  // Only the child uses these ends; ours would keep the pipes open for ever.
  UniqueFd input;
  if (in_pipe) {
    in_pipe->read.Close();
    input = std::move(in_pipe->write);
    ::fcntl(input.get(), F_SETFL, ::fcntl(input.get(), F_GETFL) | O_NONBLOCK);
    if (spec.input->empty()) input.Close();
  }
  out_pipe->write.Close();
  Output outputs[2] = {{std::move(out_pipe->read), &outcome.out, &outcome.out_dropped},
                       {UniqueFd(), &outcome.err, &outcome.err_dropped}};
  if (err_pipe) {
    err_pipe->write.Close();
    outputs[1].fd = std::move(err_pipe->read);
  }

  const SigpipeGuard guard;
  std::size_t sent = 0;
  std::optional<Clock::time_point> exited_at, kill_at;
  char buffer[65536];
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (!exited_at && HasExited(pid)) exited_at = now;
    const bool reading = outputs[0].fd.get() >= 0 || outputs[1].fd.get() >= 0;
    if (exited_at) {
      // Done when the outputs have ended, or when something the program left behind keeps
      // them open: what it writes later is not the program's answer. After a time-out the rest
      // of the group keeps its grace.
      const Clock::time_point drain_end =
          kill_at
              ? *kill_at
              : std::min(*exited_at + kDrainAfterExit, deadline.value_or(Clock::time_point::max()));
      if (!reading || now >= drain_end) break;
    } else if (!kill_at && deadline && now >= *deadline) {
      outcome.timed_out = true;
      SignalGroup(pid, SIGTERM);
      kill_at = now + kKillGrace;
      input.Close();
    }
    if (kill_at && now >= *kill_at) break;

    Clock::time_point next = now + kExitCheck;
    if (deadline && !kill_at) next = std::min(next, *deadline);
    if (kill_at) next = std::min(next, *kill_at);
    if (exited_at && !kill_at) next = std::min(next, *exited_at + kDrainAfterExit);
    // poll passes over negative descriptors: closed pipes simply drop out.
    pollfd fds[3] = {{outputs[0].fd.get(), POLLIN, 0},
                     {outputs[1].fd.get(), POLLIN, 0},
                     {input.get(), POLLOUT, 0}};
    if (::poll(fds, 3, WaitMs(now, next)) < 0) {
      if (errno == EINTR) continue;
      return Fail(KillAndFail(pid, Stage::kRead, "poll: " + ErrnoText(errno)));
    }
    if (fds[2].revents != 0) {
      const ssize_t n = ::write(input.get(), spec.input->data() + sent, spec.input->size() - sent);
      if (n < 0 && errno == EPIPE) {
        input.Close();  // it stopped reading; what it writes still decides the outcome
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return Fail(KillAndFail(pid, Stage::kWrite, "write |1: " + ErrnoText(errno)));
      }
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (input.get() >= 0 && sent == spec.input->size()) input.Close();
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(outputs[i].fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        outputs[i].Take(buffer, static_cast<std::size_t>(n), spec.max_kept);
      } else if (n == 0) {
        outputs[i].fd.Close();
      } else if (errno != EINTR && errno != EAGAIN) {
        return Fail(KillAndFail(pid, Stage::kRead,
                                (i == 0 ? "read |0: " : "read |2: ") + ErrnoText(errno)));
      }
    }
  }

  // Whatever of the group outlived the grace gets SIGKILL, while the unreaped program still
  // holds the group's id.
  if (outcome.timed_out) SignalGroup(pid, SIGKILL);
  auto status = Reap(pid);
  if (!status) return Fail(status.error());
  outcome.wait_status = *status;
  return outcome;
}

}  // namespace quillon::core

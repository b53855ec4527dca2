#include "core/exec_command.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/posix_io.h"

extern char** environ;

namespace quillon::core {
namespace {

constexpr const char* kShell = "/bin/sh";

// "killed", "terminated", "segmentation fault": the signal's description in lower case.
std::string SignalName(int signal) {
  const char* description = sigdescr_np(signal);
  if (description == nullptr) return "signal " + std::to_string(signal);
  std::string name(description);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Reads both pipes until both are closed, whichever the child fills first.
void Drain(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err) {
  char buffer[65536];
  while (out_fd.get() >= 0 || err_fd.get() >= 0) {
    pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      UniqueFd& fd = i == 0 ? out_fd : err_fd;
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd.Close();
      }
    }
  }
}

}  // namespace

CommandRun ExecCommand(std::string_view command) {
  CommandRun run;
  auto out_pipe = MakePipe();
  if (!out_pipe) {
    run.error = out_pipe.error();
    return run;
  }
  auto err_pipe = MakePipe();
  if (!err_pipe) {
    run.error = err_pipe.error();
    return run;
  }
  UniqueFd &out_read = out_pipe->read, &out_write = out_pipe->write;
  UniqueFd &err_read = err_pipe->read, &err_write = err_pipe->write;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);

  std::string shell(kShell), flag("-c"), text(command);
  char* argv[] = {shell.data(), flag.data(), text.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, kShell, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.error = Error(std::string("fork/exec ") + kShell + ": " + ErrnoText(spawned));
    return run;
  }
  // Only the child writes; our copies would keep the pipes open forever.
  out_write.Close();
  err_write.Close();
  Drain(out_read, err_read, run.out, run.err);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      run.error = Error("wait: " + ErrnoText(errno));
      return run;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    run.error = Error("exit status " + std::to_string(WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    std::string message = "signal: " + SignalName(WTERMSIG(status));
    if (WCOREDUMP(status)) message += " (core dumped)";
    run.error = Error(std::move(message));
  }
  return run;
}

}  // namespace quillon::core

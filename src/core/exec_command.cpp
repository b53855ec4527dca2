/*
 * Runs a shell command line through RunProcess and translates the outcome into a CommandRun with a
 * readable error.
 */
#include "core/exec_command.h"

#include <sys/wait.h>

#include <cctype>
#include <cstring>

#include "core/format.h"
#include "core/process_run.h"

namespace quillon::core {
namespace {

constexpr const char* kShell = "/bin/sh";

// "killed", "terminated", "segmentation fault": the signal's description in lower case.
std::string SignalName(int signal) {
  const char* description = sigdescr_np(signal);
  // The description is null for a number the C library does not know, and a std::string must not
  // be built from that.
  if (description == nullptr) return "signal " + std::to_string(signal);
  std::string name(description);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

CommandRun ExecCommand(std::string_view command, const ExecLimits& limits) {
  CommandRun run;
  auto outcome = RunProcess(ProcessSpec{.argv = {kShell, "-c", std::string(command)},
                                        .input = std::nullopt,
                                        .keep_err = true,
                                        .time_limit = limits.time_limit,
                                        .max_kept = limits.max_kept});
  if (!outcome) {
    run.error = Error(outcome.error().Message());
    return run;
  }
  // Moved before the status is judged, so a failed or timed-out run still shows its output.
  run.out = std::move(outcome->out);
  run.err = std::move(outcome->err);
  const int status = outcome->wait_status;
  // Tested first, because a run killed at its limit would otherwise be reported as a signal. The
  // limit is dereferenced here, so timed_out must imply that one was given.
  if (outcome->timed_out) {
    run.timed_out = true;
    run.error = Error(Sprintf("timed out after %v", Duration(*limits.time_limit)));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    // A command the shell cannot find also ends here, as "exit status 127", since the shell itself
    // did start.
    run.error = Error("exit status " + std::to_string(WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    std::string message = "signal: " + SignalName(WTERMSIG(status));
    if (WCOREDUMP(status)) message += " (core dumped)";
    run.error = Error(std::move(message));
  }
  return run;
}

}  // namespace quillon::core

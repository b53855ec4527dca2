/*
 * Runs a plugin program through core::RunProcess and turns the raw outcome into a ChildProcessRun
 * or a typed error.
 */
#include "deploy/child_process.h"

#include <sys/wait.h>

#include "core/format.h"

namespace quillon::deploy {

core::Result<ChildProcessRun> RunChildProcess(const std::string& path, const std::string& input,
                                              std::chrono::milliseconds limit) {
  auto outcome = core::RunProcess(core::ProcessSpec{.argv = {path},
                                                    .input = input,
                                                    .keep_err = false,
                                                    .time_limit = limit,
                                                    .max_kept = kMaxCommandOutput});
  if (!outcome) return core::Fail(outcome.error());
  // Checked before the wait status, so a run past its limit is an error and its partial output is
  // not returned.
  if (outcome->timed_out) {
    return core::Fail(core::Error::Typed(
        core::Sprintf("plugin timed out after %v", core::Duration(limit)), PluginTimedOut{}));
  }
  ChildProcessRun run;
  run.out = std::move(outcome->out);
  run.out_dropped = outcome->out_dropped;
  const int status = outcome->wait_status;
  // Exit code 3 stays 3, while signal 9 gives 128 + 9 = 137; exited_normally tells that from a
  // program that itself exits with 137.
  if (WIFEXITED(status)) {
    run.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.exited_normally = false;
    run.exit_status = 128 + WTERMSIG(status);
  }
  return run;
}

}  // namespace quillon::deploy

// One run of a plugin program: its standard input and output connected by pipes, its standard
// error discarded, and a time limit after which it and everything it started are killed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "core/process_run.h"
#include "core/result.h"
#include "deploy/time_limits.h"

namespace quillon::deploy {

// Which step of a run failed; carried by every error RunChildProcess returns.
using ChildProcessFailure = core::ProcessFailure;
// The failure of a run past its time limit (at the read step).
struct PluginTimedOut : ChildProcessFailure {
  PluginTimedOut() { stage = Stage::kRead; }
};

struct ChildProcessRun {
  std::string out;              // standard output, up to kMaxCommandOutput bytes
  std::size_t out_dropped = 0;  // bytes read past that
  int exit_status = 0;          // the exit code; 128 + the signal number when killed by one
  bool exited_normally = true;
};

// Starts `path` with no arguments in the current directory and environment, writes `input` to
// its standard input and closes it, reads standard output to its end and waits for the program.
core::Result<ChildProcessRun> RunChildProcess(const std::string& path, const std::string& input,
                                              std::chrono::milliseconds limit);

}  // namespace quillon::deploy

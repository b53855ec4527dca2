// One run of a plugin program: its standard input and output connected by pipes, its standard
// error discarded, and a time limit after which it and everything it started are killed.
#pragma once

#include <chrono>
#include <string>

#include "core/error.h"
#include "core/result.h"

namespace quillon::deploy {

// Which step of a run failed; carried by every error RunChildProcess returns.
struct ChildProcessFailure : core::ErrorDetail {
  enum class Stage { kStdinPipe, kStdoutPipe, kStart, kWrite, kRead, kWait };
  Stage stage = Stage::kStart;
  bool timed_out = false;
};

struct ChildProcessRun {
  std::string out;      // all of standard output
  int exit_status = 0;  // the exit code; 128 + the signal number when killed by one
  bool exited_normally = true;
};

// Starts `path` with no arguments in the current directory and environment, writes `input` to
// its standard input and closes it, reads standard output to its end and waits for the program.
core::Result<ChildProcessRun> RunChildProcess(const std::string& path, const std::string& input,
                                              std::chrono::milliseconds limit);

}  // namespace quillon::deploy

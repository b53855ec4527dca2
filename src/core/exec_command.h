// Running one command line through the system shell and collecting what it writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quillon::core {

struct CommandRun {
  std::string out;  // what was kept of standard output
  std::string err;  // what was kept of standard error
  // Set when the command could not be started, did not exit with status 0 or ran out of time:
  // "exit status N", "signal: <name>", "timed out after 2s".
  std::optional<Error> error;
  bool timed_out = false;  // killed, with everything it started, at the time limit
};

struct ExecLimits {
  std::optional<std::chrono::milliseconds> time_limit;  // none: no limit
  std::size_t max_kept = std::string::npos;  // bytes kept of each output; the rest is dropped
};

// Runs `command` as "/bin/sh -c <command>" in a process group of its own, with standard input
// from /dev/null and the current environment, and waits for it. Both outputs are kept also when
// the run fails. Running the text is the purpose: it comes from the user's own deployment
// settings.
CommandRun ExecCommand(std::string_view command, const ExecLimits& limits = {});

}  // namespace quillon::core

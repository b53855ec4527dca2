// Running another program under a time limit: its own process group (so a time-out ends whatever
// it started too), its outputs read as they come and kept only up to a cap, and no wait on a pipe
// that a left-behind grandchild keeps open.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/result.h"

namespace quillon::core {

struct ProcessSpec {
  std::vector<std::string> argv;     // argv[0] is the program's path; the environment is ours
  std::optional<std::string> input;  // written to standard input, then closed; none: /dev/null
  bool keep_err = true;              // false: standard error goes to /dev/null
  std::optional<std::chrono::milliseconds> time_limit;  // none: no limit
  std::size_t max_kept = std::string::npos;  // bytes kept of each output; the rest is dropped
};

struct ProcessOutcome {
  std::string out;
  std::string err;
  std::size_t out_dropped = 0;  // bytes read past max_kept
  std::size_t err_dropped = 0;
  int wait_status = 0;     // as waitpid reports it
  bool timed_out = false;  // still running at the time limit: its process group was killed
};

// Which step failed; carried by every error RunProcess returns.
struct ProcessFailure : ErrorDetail {
  enum class Stage { kStdinPipe, kStdoutPipe, kStderrPipe, kStart, kWrite, kRead, kWait };
  Stage stage = Stage::kStart;
};

// After the time limit the process group gets SIGTERM, and SIGKILL once this has passed.
inline constexpr std::chrono::milliseconds kKillGrace{2000};
// After the program has exited, how long its outputs are still read when something it left
// running keeps them open.
inline constexpr std::chrono::milliseconds kDrainAfterExit{1000};

// Starts the program, feeds the input, reads both outputs and waits for it. Running past the
// time limit is no error: the outcome says so and keeps what was read until then.
Result<ProcessOutcome> RunProcess(const ProcessSpec& spec);

}  // namespace quillon::core

// Running one command line through the system shell and collecting what it writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quillon::core {

struct CommandRun {
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
  // Set when the command could not be started or did not exit with status 0: "exit status N",
  // "signal: <name>".
  std::optional<Error> error;
};

// Runs `command` as "/bin/sh -c <command>" with standard input from /dev/null and the current
// environment, and waits for it. Both outputs are kept also when the run fails. Running the text
// is the purpose: it comes from the user's own deployment settings.
CommandRun ExecCommand(std::string_view command);

}  // namespace quillon::core

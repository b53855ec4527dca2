// The command-line front end: one command per run.
#pragma once

#include <span>
#include <string>

namespace quillon::app {

inline constexpr char kVersion[] = "1.0.0";

// Runs the command in `args` (the arguments after the program name) and returns the exit status.
int RunCommand(std::span<const std::string> args);

}  // namespace quillon::app

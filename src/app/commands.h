// The command operations: each prints its outcome as one coloured line.
#pragma once

#include <optional>
#include <string>

#include "app/orchestration.h"

namespace quillon::app {

// Prompts for a token and reads one line of standard input ("" at end of input).
std::string PrintTokenInput();

void CommandAdd();
void CommandShow(const std::string& id_or_token);
void CommandDelete(const std::string& id_or_token);

// The exit status when the operation ended the program (a failed set-up); nullopt otherwise,
// failures included.
using ProgramEnd = std::optional<int>;

[[nodiscard]] ProgramEnd CommandApply(const std::string& token, const ApplyOptions& options);
[[nodiscard]] ProgramEnd CommandDeploy(const std::string& token, bool reset);
[[nodiscard]] ProgramEnd CommandRenew(const std::string& token, const std::string& proxy);

// The batch forms stop at the first record that ends the program.
[[nodiscard]] ProgramEnd CommandApplyAll(const ApplyOptions& options);
[[nodiscard]] ProgramEnd CommandDeployAll(bool reset);
[[nodiscard]] ProgramEnd CommandRenewAll(const std::string& proxy);

}  // namespace quillon::app

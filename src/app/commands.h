// The command operations: each prints its outcome as one coloured line.
#pragma once

#include <optional>
#include <string>

#include "app/orchestration.h"
#include "app/run_report.h"

namespace quillon::app {

// Prompts for a token and reads one line of standard input ("" at end of input).
std::string PrintTokenInput();

void CommandAdd();
// The field table, or with `json` the record as one JSON object.
void CommandShow(const std::string& id_or_token, bool json = false);
void CommandDelete(const std::string& id_or_token);

// The exit status when the operation ended the program (a failed set-up); nullopt otherwise,
// failures included.
using ProgramEnd = std::optional<int>;

// Each operation counts the orders it worked on into `report`.
[[nodiscard]] ProgramEnd CommandApply(const std::string& token, const ApplyOptions& options,
                                      RunReport& report);
[[nodiscard]] ProgramEnd CommandDeploy(const std::string& token, bool reset, RunReport& report);
[[nodiscard]] ProgramEnd CommandRenew(const std::string& token, const std::string& proxy,
                                      RunReport& report);

// The batch forms stop at the first record that ends the program; otherwise they end with the
// summary line "完成: 成功 %d, 失败 %d, 跳过 %d".
[[nodiscard]] ProgramEnd CommandApplyAll(const ApplyOptions& options, RunReport& report);
[[nodiscard]] ProgramEnd CommandDeployAll(bool reset, RunReport& report);
[[nodiscard]] ProgramEnd CommandRenewAll(const std::string& proxy, RunReport& report);

}  // namespace quillon::app

// The command operations: each prints its outcome as one coloured line.
#pragma once

#include <string>

#include "app/orchestration.h"

namespace quillon::app {

// Prompts for a token and reads one line of standard input ("" at end of input).
std::string PrintTokenInput();

void CommandAdd();
void CommandShow(const std::string& id_or_token);
void CommandDelete(const std::string& id_or_token);

void CommandApply(const std::string& token, const ApplyOptions& options);
void CommandDeploy(const std::string& token, bool reset);
void CommandRenew(const std::string& token, const std::string& proxy);

void CommandApplyAll(const ApplyOptions& options);
void CommandDeployAll(bool reset);
void CommandRenewAll(const std::string& proxy);

}  // namespace quillon::app

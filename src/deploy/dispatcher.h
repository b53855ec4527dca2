// The single entry point of certificate deployment: reads the target key from the target
// configuration and hands the configuration to the target operation that serves that key.
#pragma once

#include <string_view>
#include <vector>

#include "core/result.h"
#include "deploy/conventions.h"
#include "log/logger.h"

namespace quillon::deploy {

// Every target operation has this shape; targets that do not log ignore the logger.
using TargetOperation = core::Status (*)(TargetConfig& config, log::Logger& logger);

struct DispatchEntry {
  std::string_view key;            // compared byte for byte
  std::string_view debug_text;     // written at DEBUG before the call
  std::string_view resource_type;  // set in the configuration before the call when not empty
  TargetOperation operation;       // null while the target is not built: the key is unsupported
};

// All 32 target keys.
const std::vector<DispatchEntry>& DispatchTable();

// Dispatches `config` (a JSON object) by its "provider". Fails with "provider is not string" or
// "不支持的部署: <key>"; otherwise the target's own result, unchanged.
core::Status Deploy(TargetConfig& config, log::Logger& logger);

// Deploy over another table (tests substitute operations).
core::Status DeployWith(const std::vector<DispatchEntry>& table, TargetConfig& config,
                        log::Logger& logger);

}  // namespace quillon::deploy

// The time limits of the deployment steps that run programs or remote sessions, each read as a
// whole number of seconds from an environment variable, else from a setting of the same meaning.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "core/result.h"

namespace quillon::deploy {

inline constexpr char kCmdTimeoutEnv[] = "QUILLON_CMD_TIMEOUT";
inline constexpr char kCmdTimeoutSetting[] = "cmd_timeout";
inline constexpr char kSshTimeoutEnv[] = "QUILLON_SSH_TIMEOUT";
inline constexpr char kSshTimeoutSetting[] = "ssh_timeout";

// What is kept of each output of a command or plugin; the rest is read and dropped.
inline constexpr std::size_t kMaxCommandOutput = 1 << 20;

// `env` when set, else the setting `key`, as whole seconds from 1 to 86400; neither set:
// `fallback`. Another value is an error naming where it came from.
core::Result<std::chrono::seconds> ReadSecondsLimit(const char* env, std::string_view key,
                                                    std::chrono::seconds fallback);

// How long one local beforeCmd/afterCmd, one plugin run or one remote command of the ssh target
// may take (cmd_timeout, 10 minutes by default); the program and what it started are then killed.
core::Result<std::chrono::seconds> CommandTimeLimit();

// How long one deployment of the ssh target may take in all, connecting included (ssh_timeout,
// 5 minutes by default).
core::Result<std::chrono::seconds> SshTimeLimit();

}  // namespace quillon::deploy

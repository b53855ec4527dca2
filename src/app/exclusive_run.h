// What a command that changes the database does before anything else: take the run lock, waiting
// as long as QUILLON_LOCK_WAIT (or the setting lock_wait) allows, and clear the credential records
// that a killed run left behind.
#pragma once

#include <optional>

#include "storage/run_lock.h"

namespace quillon::app {

inline constexpr char kLockWaitEnv[] = "QUILLON_LOCK_WAIT";
inline constexpr char kLockWaitSetting[] = "lock_wait";

// Takes the lock into `lock` (held until the caller drops it). Returns the exit status when the
// run must end instead, after printing why on standard error.
[[nodiscard]] std::optional<int> StartExclusiveRun(std::optional<storage::RunLock>& lock);

}  // namespace quillon::app

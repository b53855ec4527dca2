#include "app/exclusive_run.h"

#include <charconv>
#include <chrono>
#include <cstdio>

#include "core/console.h"
#include "core/format.h"
#include "log/logger.h"
#include "storage/access.h"
#include "storage/settings.h"

namespace quillon::app {
namespace {

constexpr int kRunRefused = 1;

void PrintError(const std::string& text) {
  std::fflush(stdout);
  std::fputs((text + "\n").c_str(), stderr);
}

// Whole seconds, 0 (do not wait) when unset.
std::optional<std::chrono::seconds> LockWait() {
  const std::string text = storage::EnvOrSetting(kLockWaitEnv, kLockWaitSetting);
  if (text.empty()) return std::chrono::seconds(0);
  long long seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

// Under the lock no other run can be using the credential records: any that exist were left by
// a run that was killed while a target ran, and they hold that target's secrets.
void ClearStaleCredentials() {
  auto cleared = storage::ClearAccess();
  if (!cleared || *cleared == 0) return;
  if (auto logger = log::Logger::NewLogger(log::kRunLogFile)) {
    logger->Info(core::Sprintf("已清除中断的运行遗留的 %d 条部署授权记录", *cleared));
  }
}

}  // namespace

std::optional<int> StartExclusiveRun(std::optional<storage::RunLock>& lock) {
  const auto wait = LockWait();
  if (!wait) {
    PrintError(core::Sprintf("等待时间设置无效: %s 或设置 %s 须为不小于 0 的整数秒数", kLockWaitEnv,
                             kLockWaitSetting));
    return kRunRefused;
  }
  auto taken = storage::RunLock::Take(storage::kRunLockFile, *wait, [&](long holder) {
    const std::string who = holder > 0 ? core::Sprintf("进程 %d", holder) : "另一个进程";
    core::PrintYellow(core::Sprintf("%s 正在运行, 最多等待 %d 秒", who, wait->count()));
    std::fflush(stdout);
  });
  if (!taken) {
    PrintError(taken.error().Message());
    return kRunRefused;
  }
  lock.emplace(std::move(*taken));
  ClearStaleCredentials();
  return std::nullopt;
}

}  // namespace quillon::app

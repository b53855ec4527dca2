/*
 * Turns a text from the environment or, when that is empty, from the stored settings into a
 * duration in seconds; both public limits go through the same reader and differ only in their
 * names and fallback.
 */
#include "deploy/time_limits.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "core/env.h"
#include "core/format.h"
#include "storage/settings.h"

namespace quillon::deploy {
namespace {

constexpr int64_t kMaxSeconds = 86400;

}  // namespace

core::Result<std::chrono::seconds> ReadSecondsLimit(const char* env, std::string_view key,
                                                    std::chrono::seconds fallback) {
  std::string source = env;
  std::string text = core::GetEnv(env);
  if (text.empty()) {
    source = std::string(key);
    text = storage::GetSettingIgnoreError(key);
  }
  if (text.empty()) return fallback;
  int64_t seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars skips no white space and may stop early, so the end check is needed: "90s" stops at
  // the "s" and is refused, while "0" and "86401" parse but fall outside the range.
  if (error != std::errc() || end != text.data() + text.size() || seconds < 1 ||
      seconds > kMaxSeconds) {
    return core::Fail(
        core::Sprintf("%s: %q is not a number of seconds from 1 to %d", source, text, kMaxSeconds));
  }
  return std::chrono::seconds(seconds);
}

core::Result<std::chrono::seconds> CommandTimeLimit() {
  return ReadSecondsLimit(kCmdTimeoutEnv, kCmdTimeoutSetting, std::chrono::minutes(10));
}

core::Result<std::chrono::seconds> SshTimeLimit() {
  return ReadSecondsLimit(kSshTimeoutEnv, kSshTimeoutSetting, std::chrono::minutes(5));
}

}  // namespace quillon::deploy

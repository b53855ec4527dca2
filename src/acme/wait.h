// Waiting and retrying: the polling loop with a time limit, and exponential back-off.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "core/result.h"
#include "core/time.h"

namespace quillon::acme {

// Logs "Wait for <message> [timeout: T, interval: I]", then runs `check` at once and every
// `interval` until it passes (its error, normally none, is returned) or `timeout` has passed:
// "<message>: time limit exceeded: last error: <e>" or "<message>: time limit exceeded".
// A check error marked Permanent (below) ends the wait at once with the error it marks.
core::Status For(std::string_view message, core::Duration timeout, core::Duration interval,
                 const std::function<core::Result<bool>()>& check);

struct BackOff {
  core::Duration first_wait{0};  // before the first attempt; counts towards max_elapsed
  core::Duration initial_interval = std::chrono::milliseconds(500);
  double multiplier = 1.5;
  double randomization = 0.5;  // each wait is drawn from interval * (1 +- randomization)
  core::Duration max_interval = std::chrono::seconds(60);
  core::Duration max_elapsed = std::chrono::minutes(15);  // 0: no limit
};

// The waits of one back-off after each failed attempt, for loops that poll several things at
// once, each on its own schedule; Retry is one such loop for one thing.
class BackOffWaits {
 public:
  using Clock = std::chrono::steady_clock;
  // `start`: when the first attempt (or first_wait) began; max_elapsed counts from there.
  BackOffWaits(const BackOff& backoff, Clock::time_point start);
  // The wait after a failed attempt (randomised, growing by the multiplier up to max_interval),
  // or none when it would end more than max_elapsed after `start`.
  std::optional<core::Duration> Next();

 private:
  BackOff backoff_;
  Clock::time_point start_;
  core::Duration interval_;
};

// Payload of an error that ends Retry at once.
struct PermanentError : core::ErrorDetail {};
// Marks `error` as permanent; Retry returns `error` itself.
core::Error Permanent(core::Error error);
// The error a Permanent marker was put on (`error` itself when it carries none).
core::Error PermanentCause(const core::Error& error);

// Waits first_wait, then runs `operation` until it succeeds, fails permanently, or the next wait
// would end more than max_elapsed after the first attempt started; then returns the last attempt's
// error. `notify` (optional) is called before every wait with the error and the wait.
core::Status Retry(const std::function<core::Status()>& operation, const BackOff& backoff,
                   const std::function<void(const core::Error&, core::Duration)>& notify = {});

}  // namespace quillon::acme

#include "acme/wait.h"

#include <algorithm>
#include <optional>
#include <random>
#include <thread>

#include "acme/log.h"
#include "core/format.h"

namespace quillon::acme {
namespace {

using Clock = std::chrono::steady_clock;

core::Duration Randomized(core::Duration interval, double factor) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const double delta = factor * static_cast<double>(interval.count());
  std::uniform_real_distribution<double> pick(static_cast<double>(interval.count()) - delta,
                                              static_cast<double>(interval.count()) + delta);
  return core::Duration(static_cast<int64_t>(pick(rng)));
}

// The error a Permanent marker was put on: the cause of the chain link that carries the marker.
core::Error Unmark(const core::Error& error) {
  for (const core::Error* e = &error; e != nullptr; e = e->Cause()) {
    const core::Error* cause = e->Cause();
    if (cause != nullptr && !cause->Has<PermanentError>()) return *cause;
  }
  return error;
}

}  // namespace

core::Status For(std::string_view message, core::Duration timeout, core::Duration interval,
                 const std::function<core::Result<bool>()>& check) {
  LogInfo(core::Sprintf("Wait for %s [timeout: %s, interval: %s]", message, timeout, interval));
  const auto deadline = Clock::now() + timeout;
  std::optional<core::Error> last_error;
  while (Clock::now() < deadline) {
    auto passed = check();
    if (passed && *passed) return {};
    if (!passed) {
      // A check that knows waiting cannot help ends the wait with its error.
      if (passed.error().Has<PermanentError>()) return core::Fail(Unmark(passed.error()));
      last_error = passed.error();
    }
    std::this_thread::sleep_for(interval);
  }
  if (last_error) {
    return core::Fail(
        core::Errorf("%s: time limit exceeded: last error: %w", message, *last_error));
  }
  return core::Fail(core::Sprintf("%s: time limit exceeded", message));
}

core::Error Permanent(core::Error error) {
  return core::Error::Wrap(error.Message(), error).With(PermanentError{});
}

core::Status Retry(const std::function<core::Status()>& operation, const BackOff& backoff,
                   const std::function<void(const core::Error&, core::Duration)>& notify) {
  const auto start = Clock::now();
  core::Duration interval = backoff.initial_interval;
  for (;;) {
    auto attempt = operation();
    if (attempt) return {};
    if (attempt.error().Has<PermanentError>()) {
      // The marker wraps the real error; hand back the error the operation meant.
      return core::Fail(Unmark(attempt.error()));
    }
    const core::Duration wait = Randomized(interval, backoff.randomization);
    interval = std::min(backoff.max_interval,
                        core::Duration(static_cast<int64_t>(static_cast<double>(interval.count()) *
                                                            backoff.multiplier)));
    const auto elapsed = Clock::now() - start;
    if (backoff.max_elapsed.count() > 0 && elapsed + wait > backoff.max_elapsed) {
      return attempt;
    }
    if (notify) notify(attempt.error(), wait);
    std::this_thread::sleep_for(wait);
  }
}

}  // namespace quillon::acme

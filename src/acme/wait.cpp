/*
 * Repeats an operation with pauses in between, either at a fixed interval until a deadline (For)
 * or with growing, randomised waits (Retry, and loops that drive BackOffWaits themselves). For and
 * Retry stop early on an error marked by Permanent, and PermanentCause takes the marker off so
 * that callers see the original error. Time is read from the steady clock, so changes of the
 * system clock do not affect the limits.
 */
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

// With a factor of 0.5, 500 ms becomes anything from 250 to 750 ms. The generator is thread_local,
// so threads share no state and need no lock.
core::Duration Randomized(core::Duration interval, double factor) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const double delta = factor * static_cast<double>(interval.count());
  std::uniform_real_distribution<double> pick(static_cast<double>(interval.count()) - delta,
                                              static_cast<double>(interval.count()) + delta);
  return core::Duration(static_cast<int64_t>(pick(rng)));
}

}  // namespace

// The cause of the chain link that carries the marker.
core::Error PermanentCause(const core::Error& error) {
  if (!error.Has<PermanentError>()) return error;
  for (const core::Error* e = &error; e != nullptr; e = e->Cause()) {
    // The marker may lie more than one link deep, so the walk goes on until the cause no longer
    // has it: Permanent(Permanent(x)) gives x.
    const core::Error* cause = e->Cause();
    if (cause != nullptr && !cause->Has<PermanentError>()) return *cause;
  }
  return error;
}

core::Status For(std::string_view message, core::Duration timeout, core::Duration interval,
                 const std::function<core::Result<bool>()>& check) {
  LogInfo(core::Sprintf("Wait for %s [timeout: %s, interval: %s]", message, timeout, interval));
  const auto deadline = Clock::now() + timeout;
  std::optional<core::Error> last_error;
  // The limit is tested only before a check: with a timeout of 5 s and an interval of 2 s, quick
  // checks run at about 0, 2 and 4 s and the call returns at about 6 s.
  while (Clock::now() < deadline) {
    auto passed = check();
    if (passed && *passed) return {};
    if (!passed) {
      // A check that knows waiting cannot help ends the wait with its error.
      if (passed.error().Has<PermanentError>()) return core::Fail(PermanentCause(passed.error()));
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

BackOffWaits::BackOffWaits(const BackOff& backoff, Clock::time_point start)
    : backoff_(backoff), start_(start), interval_(backoff.initial_interval) {}

std::optional<core::Duration> BackOffWaits::Next() {
  const core::Duration wait = Randomized(interval_, backoff_.randomization);
  // The cap binds the interval before randomising, so with the defaults a wait can reach 90 s.
  interval_ = std::min(backoff_.max_interval,
                       core::Duration(static_cast<int64_t>(static_cast<double>(interval_.count()) *
                                                           backoff_.multiplier)));
  const auto elapsed = Clock::now() - start_;
  if (backoff_.max_elapsed.count() > 0 && elapsed + wait > backoff_.max_elapsed) {
    return std::nullopt;
  }
  return wait;
}

core::Status Retry(const std::function<core::Status()>& operation, const BackOff& backoff,
                   const std::function<void(const core::Error&, core::Duration)>& notify) {
  // The limit is checked only after a failed attempt, so the operation runs at least once however
  // small max_elapsed is.
  BackOffWaits waits(backoff, Clock::now());
  if (backoff.first_wait.count() > 0) std::this_thread::sleep_for(backoff.first_wait);
  for (;;) {
    auto attempt = operation();
    if (attempt) return {};
    if (attempt.error().Has<PermanentError>()) {
      // The marker wraps the real error; hand back the error the operation meant.
      return core::Fail(PermanentCause(attempt.error()));
    }
    const auto wait = waits.Next();
    if (!wait) return attempt;
    if (notify) notify(attempt.error(), *wait);
    std::this_thread::sleep_for(*wait);
  }
}

}  // namespace quillon::acme

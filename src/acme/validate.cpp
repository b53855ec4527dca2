/*
 * Answers challenges and polls the server until each authorization is settled. AnswerChallenge
 * sends the request and records when it was answered, the authorization URL and the Retry-After
 * text; PollAuthorizations builds a back-off from that record for each item and serves them all
 * from one thread, looking next at whichever is due first. LookAtAuthorization sorts each look
 * into success, a permanent failure that ends the polling of that item, or a plain error that lets
 * it go on. Validate chains the two steps for a single challenge.
 */
#include <algorithm>
#include <charconv>
#include <optional>
#include <thread>
#include <vector>

#include "acme/core.h"
#include "acme/log.h"
#include "acme/solver.h"
#include "acme/wait.h"
#include "core/format.h"
#include "core/progress.h"

namespace quillon::acme {
namespace {

using Clock = std::chrono::steady_clock;

// The Retry-After header as whole seconds; none when absent or not a whole number.
std::optional<int64_t> RetryAfterSeconds(std::string_view text) {
  int64_t seconds = 0;
  // std::from_chars takes no leading plus sign, so it is removed first. "120" gives 120 and "-5"
  // gives -5, while "12.5", an HTTP date or a number too large for int64_t gives none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return seconds;
}

BackOff PollingBackOff(std::string_view retry_after) {
  const std::optional<int64_t> given = RetryAfterSeconds(retry_after);
  // Without a word from the server, a first look after 1 s finds a quick validation done; the
  // usual back-off from 5 s follows when it does not.
  // A Retry-After of 0 or less would give zero waits and no limit at all: poll from 1 s
  // instead, so the wait stays bounded (10 s cap, 100 s in all).
  const int64_t seconds = given ? std::max<int64_t>(*given, 1) : 5;
  // A Retry-After of 3 gives a look at once, then waits drawn around 3 s, 4.5 s and 6.75 s,
  // growing up to 30 s, within 300 s in all.
  return BackOff{
      .first_wait = given ? core::Duration{0} : std::chrono::seconds(1),
      .initial_interval = std::chrono::seconds(seconds),
      .multiplier = 1.5,
      .randomization = 0.5,
      .max_interval = std::chrono::seconds(10 * seconds),
      .max_elapsed = std::chrono::seconds(100 * seconds),
  };
}

core::Error InvalidAuthorization(const Authorization& authz) {
  // The first failed challenge that carries a problem supplies the reason; without one the error
  // stays general.
  for (const Challenge& challenge : authz.challenges) {
    if (challenge.status == kStatusInvalid && challenge.error) {
      return core::Errorf("invalid authorization: %w", ProblemError(*challenge.error));
    }
  }
  return core::Error("invalid authorization");
}

// One look at the authorization: success when valid, a Permanent error when it has failed, a
// plain error while the server is still at it.
core::Status LookAtAuthorization(Core& core, const AnsweredChallenge& answered) {
  auto authz = core.Authorizations().Get(answered.authorization_url);
  // Failing to fetch the authorization ends its polling too: this loop does not retry the request.
  if (!authz) return core::Fail(Permanent(authz.error()));
  const std::string& state = authz->status;
  if (state == kStatusValid) {
    LogInfo(core::Sprintf("[%s] The server validated our request", answered.domain));
    return {};
  }
  if (state == kStatusPending || state == kStatusProcessing) {
    return core::Fail(core::Sprintf("the server didn't respond to our request (status=%s)", state));
  }
  if (state == kStatusInvalid) return core::Fail(Permanent(InvalidAuthorization(*authz)));
  if (state == "expired" || state == "revoked" || state == kStatusDeactivated) {
    return core::Fail(Permanent(core::Error(core::Sprintf("the authorization state %s", state))));
  }
  return core::Fail(Permanent(core::Error(
      core::Sprintf("the server returned an unexpected authorization status: %s", state))));
}

}  // namespace

core::Result<Challenge> FindChallenge(std::string_view type, const Authorization& authz) {
  for (const Challenge& challenge : authz.challenges) {
    if (challenge.type == type) return challenge;
  }
  return core::Fail(
      core::Sprintf("[%s] acme: unable to find challenge %s", AuthzDomain(authz), type));
}

bool IsStandardValidation(const ValidateFunc& validate) {
  using Function = core::Status (*)(Core&, const std::string&, const Challenge&);
  // target is non-null only when the stored callable is exactly this pointer type, so a lambda
  // that merely calls Validate is not recognised.
  const Function* target = validate.target<Function>();
  return target != nullptr && *target == &Validate;
}

core::Result<std::optional<AnsweredChallenge>> AnswerChallenge(Core& core,
                                                               const std::string& domain,
                                                               const Challenge& challenge) {
  auto started = core.Challenges().New(challenge.url);
  if (!started) {
    return core::Fail(core::Errorf("failed to initiate challenge: %w", started.error()));
  }
  // Taken after the reply, so the request itself does not count towards the first wait or the time
  // limit.
  const auto answered_at = Clock::now();
  const std::string& status = started->challenge.status;
  if (status == kStatusValid) {
    LogInfo(core::Sprintf("[%s] The server validated our request", domain));
    return std::nullopt;
  }
  if (status == kStatusInvalid) {
    // An invalid challenge without a problem is still a failure, reported with empty details.
    const ProblemDetails problem = started->challenge.error.value_or(ProblemDetails{});
    return core::Fail(core::Errorf("invalid challenge: %w", ProblemError(problem)));
  }
  if (status != kStatusPending && status != kStatusProcessing) {
    return core::Fail(
        core::Sprintf("the server returned an unexpected challenge status: %s", status));
  }
  return AnsweredChallenge{.domain = domain,
                           .authorization_url = started->authorization_url,
                           .answered_at = answered_at,
                           .retry_after = started->retry_after};
}

std::vector<core::Status> PollAuthorizations(Core& core,
                                             const std::vector<AnsweredChallenge>& answered) {
  struct Polled {
    Clock::time_point due;
    BackOffWaits waits;
    std::optional<core::Status> outcome;
  };
  std::vector<Polled> polled;
  core::Duration longest{0};
  for (const AnsweredChallenge& item : answered) {
    const BackOff backoff = PollingBackOff(item.retry_after);
    // Entry i of polled belongs to answered[i]. Both the first look and the limit count from
    // answered_at, so time spent answering later challenges is included; a due time already past
    // makes sleep_until return at once.
    polled.push_back({item.answered_at + backoff.first_wait,
                      BackOffWaits(backoff, item.answered_at), std::nullopt});
    longest = std::max(longest, backoff.max_elapsed);
  }
  const core::progress::Wait wait(
      answered.size() == 1
          ? "the ACME server to validate " + answered.front().domain
          : "the ACME server to validate " + std::to_string(answered.size()) + " names",
      longest);
  for (;;) {
    // The authorization due first; each keeps its own schedule.
    Polled* next = nullptr;
    std::size_t index = 0;
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].outcome) continue;
      if (next == nullptr || polled[i].due < next->due) {
        next = &polled[i];
        index = i;
      }
    }
    // Ends when every item has an outcome, which for empty input is at once.
    if (next == nullptr) break;
    std::this_thread::sleep_until(next->due);
    auto looked = LookAtAuthorization(core, answered[index]);
    if (looked || looked.error().Has<PermanentError>()) {
      // The marker only steers this loop; the caller gets the error beneath it.
      next->outcome = looked ? core::Status{} : core::Fail(PermanentCause(looked.error()));
      continue;
    }
    if (const auto pause = next->waits.Next()) {
      // Counted from after the look, so a slow request does not shorten the pause.
      next->due = Clock::now() + *pause;
    } else {
      // Out of time: the error of the last look becomes the outcome.
      next->outcome = std::move(looked);
    }
  }
  std::vector<core::Status> outcomes;
  for (Polled& item : polled) outcomes.push_back(std::move(*item.outcome));
  return outcomes;
}

core::Status Validate(Core& core, const std::string& domain, const Challenge& challenge) {
  auto answered = AnswerChallenge(core, domain, challenge);
  if (!answered) return core::Fail(answered.error());
  if (!*answered) return {};
  // One item goes in, so one outcome comes back and front() is defined.
  return PollAuthorizations(core, {**answered}).front();
}

}  // namespace quillon::acme

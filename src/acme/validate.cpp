#include <charconv>

#include "acme/core.h"
#include "acme/log.h"
#include "acme/solver.h"
#include "acme/wait.h"
#include "core/format.h"
#include "core/progress.h"

namespace quillon::acme {
namespace {

// The Retry-After header as whole seconds; 5 when absent or not a whole number.
int64_t RetryAfterSeconds(std::string_view text) {
  int64_t seconds = 0;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 5;
  return seconds;
}

core::Error InvalidAuthorization(const Authorization& authz) {
  for (const Challenge& challenge : authz.challenges) {
    if (challenge.status == kStatusInvalid && challenge.error) {
      return core::Errorf("invalid authorization: %w", ProblemError(*challenge.error));
    }
  }
  return core::Error("invalid authorization");
}

}  // namespace

core::Result<Challenge> FindChallenge(std::string_view type, const Authorization& authz) {
  for (const Challenge& challenge : authz.challenges) {
    if (challenge.type == type) return challenge;
  }
  return core::Fail(
      core::Sprintf("[%s] acme: unable to find challenge %s", AuthzDomain(authz), type));
}

core::Status Validate(Core& core, const std::string& domain, const Challenge& challenge) {
  auto started = core.Challenges().New(challenge.url);
  if (!started) {
    return core::Fail(core::Errorf("failed to initiate challenge: %w", started.error()));
  }
  const std::string& status = started->challenge.status;
  if (status == kStatusValid) {
    LogInfo(core::Sprintf("[%s] The server validated our request", domain));
    return {};
  }
  if (status == kStatusInvalid) {
    const ProblemDetails problem = started->challenge.error.value_or(ProblemDetails{});
    return core::Fail(core::Errorf("invalid challenge: %w", ProblemError(problem)));
  }
  if (status != kStatusPending && status != kStatusProcessing) {
    return core::Fail(
        core::Sprintf("the server returned an unexpected challenge status: %s", status));
  }

  // A Retry-After of 0 or less would give zero waits and no limit at all: poll from 1 s
  // instead, so the wait stays bounded (10 s cap, 100 s in all).
  const int64_t seconds = std::max<int64_t>(RetryAfterSeconds(started->retry_after), 1);
  const BackOff backoff{
      .initial_interval = std::chrono::seconds(seconds),
      .multiplier = 1.5,
      .randomization = 0.5,
      .max_interval = std::chrono::seconds(10 * seconds),
      .max_elapsed = std::chrono::seconds(100 * seconds),
  };
  const std::string authz_url = started->authorization_url;
  const core::progress::Wait wait("the ACME server to validate " + domain, backoff.max_elapsed);
  return Retry(
      [&]() -> core::Status {
        auto authz = core.Authorizations().Get(authz_url);
        if (!authz) return core::Fail(Permanent(authz.error()));
        const std::string& state = authz->status;
        if (state == kStatusValid) {
          LogInfo(core::Sprintf("[%s] The server validated our request", domain));
          return {};
        }
        if (state == kStatusPending || state == kStatusProcessing) {
          return core::Fail(
              core::Sprintf("the server didn't respond to our request (status=%s)", state));
        }
        if (state == kStatusInvalid) return core::Fail(Permanent(InvalidAuthorization(*authz)));
        if (state == "expired" || state == "revoked" || state == kStatusDeactivated) {
          return core::Fail(
              Permanent(core::Error(core::Sprintf("the authorization state %s", state))));
        }
        return core::Fail(Permanent(core::Error(
            core::Sprintf("the server returned an unexpected authorization status: %s", state))));
      },
      backoff);
}

}  // namespace quillon::acme

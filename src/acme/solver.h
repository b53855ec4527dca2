// The solver contract of challenge resolution, and the validation step every solver ends with.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "acme/wire.h"
#include "core/result.h"
#include "core/time.h"

namespace quillon::acme {

class Core;

// A challenge whose proof is in place (the record propagated, the file published), ready to be
// answered.
struct ReadyChallenge {
  std::string domain;   // as validation names it in log lines
  Challenge challenge;  // with its key authorization
  // What Solve does after validation, whatever its outcome (removing the HTTP-01 file); may be
  // empty.
  std::function<void()> after_validation{};
};

class Solver {
 public:
  virtual ~Solver() = default;
  virtual core::Status Solve(const Authorization& authz) = 0;
  // True when Solve is PrepareAnswer, then Validate, then after_validation: the resolution step
  // may then answer the challenges of several domains together and poll their authorizations in
  // one loop. A solver built with a validation of its own keeps the whole of Solve.
  virtual bool CanAnswerTogether() const { return false; }
  virtual core::Result<ReadyChallenge> PrepareAnswer(const Authorization&) {
    return core::Fail("this solver does not answer apart from Solve");
  }
  virtual bool HasPreSolve() const { return false; }
  virtual core::Status PreSolve(const Authorization&) { return {}; }
  virtual bool HasCleanUp() const { return false; }
  virtual core::Status CleanUp(const Authorization&) { return {}; }
  // Set: the solver runs in the sequential group and waits this long after each domain.
  virtual std::optional<core::Duration> Sequential() const { return std::nullopt; }
};

using ValidateFunc =
    std::function<core::Status(Core& core, const std::string& domain, const Challenge& challenge)>;

// Tells the server to validate `challenge` and polls its authorization until it is valid or has
// failed: AnswerChallenge, then PollAuthorizations.
core::Status Validate(Core& core, const std::string& domain, const Challenge& challenge);

// True when `validate` is Validate itself (not a caller's own validation).
bool IsStandardValidation(const ValidateFunc& validate);

// A challenge the server was told to validate; its authorization is still to be polled.
struct AnsweredChallenge {
  std::string domain;             // for log lines
  std::string authorization_url;  // the challenge answer's Link rel="up"
  std::chrono::steady_clock::time_point answered_at;
  // From the answer's Retry-After L (whole seconds, 1 at least): first look at once, then every
  // L s growing by 1.5 up to 10 L, 100 L in all. Without one: first look after 1 s, then from
  // 5 s up to 50 s, 500 s in all. Each wait varies by +-50 %.
  std::string retry_after;
};

// Tells the server to validate `challenge`: none when the server says at once that it is valid,
// else the answered challenge to poll. "failed to initiate challenge: %w", "invalid challenge: %w"
// and "the server returned an unexpected challenge status: %s".
core::Result<std::optional<AnsweredChallenge>> AnswerChallenge(Core& core,
                                                               const std::string& domain,
                                                               const Challenge& challenge);

// Polls the authorizations of `answered` in one loop, each on its own back-off and time limit,
// until each is valid or has failed; the outcome of each, in order.
std::vector<core::Status> PollAuthorizations(Core& core,
                                             const std::vector<AnsweredChallenge>& answered);

// The first challenge of exactly `type`, else "[%s] acme: unable to find challenge %s".
core::Result<Challenge> FindChallenge(std::string_view type, const Authorization& authz);

}  // namespace quillon::acme

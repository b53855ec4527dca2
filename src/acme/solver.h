// The solver contract of challenge resolution, and the validation step every solver ends with.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "acme/wire.h"
#include "core/result.h"
#include "core/time.h"

namespace quillon::acme {

class Core;

class Solver {
 public:
  virtual ~Solver() = default;
  virtual core::Status Solve(const Authorization& authz) = 0;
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
// failed, backing off from the challenge answer's Retry-After (5 s when absent).
core::Status Validate(Core& core, const std::string& domain, const Challenge& challenge);

// The first challenge of exactly `type`, else "[%s] acme: unable to find challenge %s".
core::Result<Challenge> FindChallenge(std::string_view type, const Authorization& authz);

}  // namespace quillon::acme

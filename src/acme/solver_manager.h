// Challenge resolution: solvers registered globally or per domain, the choice of a challenge
// for each authorization, and the Prober that prepares, solves and cleans up.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acme/http01.h"
#include "acme/provider.h"
#include "acme/solver.h"
#include "acme/wire.h"
#include "core/result.h"

namespace quillon::acme {

class Core;

class SolverManager {
 public:
  explicit SolverManager(Core& core) : core_(core) {}

  void SetHTTP01Provider(std::shared_ptr<ChallengeProvider> provider,
                         const ChallengeOptions& options = {});
  void SetTLSALPN01Provider(std::shared_ptr<ChallengeProvider> provider,
                            const ChallengeOptions& options = {});
  // `domain` as the caller names it ("*.example.org" for a wildcard).
  void SetDomainHTTP01Provider(const std::string& domain,
                               std::shared_ptr<ChallengeProvider> provider,
                               const ChallengeOptions& options = {});
  void SetDomainTLSALPN01Provider(const std::string& domain,
                                  std::shared_ptr<ChallengeProvider> provider,
                                  const ChallengeOptions& options = {});
  // Any solver for a challenge type (the DNS-01 challenge registers itself this way).
  void SetSolver(const std::string& type, std::shared_ptr<Solver> solver);
  void SetDomainSolver(const std::string& domain, const std::string& type,
                       std::shared_ptr<Solver> solver);
  // Removes the global solver of `type`.
  void Remove(const std::string& type);
  // Validates the domains of the parallel group one after another (answer one challenge, poll its
  // authorization to the end, then the next) instead of answering all challenges first.
  void SetValidateOneByOne(bool one_by_one) { validate_one_by_one_ = one_by_one; }
  bool validate_one_by_one() const { return validate_one_by_one_; }

  // The solver for the most preferred challenge of `authz` ("tls-alpn-01", "http-01",
  // "dns-01"): a global one first, then the domain's own. Logs each choice and each miss.
  std::shared_ptr<Solver> ChooseSolver(const Authorization& authz) const;

  Core& core() { return core_; }

 private:
  Core& core_;
  std::map<std::string, std::shared_ptr<Solver>> solvers_;
  std::map<std::string, std::map<std::string, std::shared_ptr<Solver>>> domain_solvers_;
  bool validate_one_by_one_ = false;
};

// Failures per domain. Text: "error: one or more domains had a problem:\n" then
// "[domain] error\n" for each domain in byte order.
struct ObtainError : core::ErrorDetail {
  std::map<std::string, core::Error> failures;
};
core::Error MakeObtainError(std::map<std::string, core::Error> failures);

class Prober {
 public:
  explicit Prober(SolverManager& solver_manager) : solver_manager_(solver_manager) {}

  // Skips valid authorizations; runs the parallel group (PreSolve all; bring each proof in
  // place, answer all those challenges, then poll their authorizations together; CleanUp all),
  // then the sequential group one domain at a time.
  core::Status Solve(const std::vector<Authorization>& authorizations);

 private:
  SolverManager& solver_manager_;
};

}  // namespace quillon::acme

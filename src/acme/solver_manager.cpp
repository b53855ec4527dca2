/*
 * Picks a solver for every authorization that is not yet valid and drives those solvers to an
 * outcome per domain. Prober::Solve asks ChooseSolver for each one, splits the results by whether
 * the solver sets Sequential, and runs the parallel group to its end before the sequential group
 * starts. Both groups write into one map of failures keyed by domain, so a failing domain does not
 * stop the others, and the parallel group does not solve a domain already in the map.
 * MakeObtainError turns a non-empty map into the single error the caller gets.
 */
#include "acme/solver_manager.h"

#include <algorithm>
#include <thread>

#include "acme/http01.h"
#include "acme/log.h"
#include "acme/tlsalpn01.h"
#include "core/format.h"
#include "core/progress.h"

namespace quillon::acme {

// Passing Validate by name stores a plain function pointer, the form IsStandardValidation
// recognises; wrapping it in a lambda here would make it count as a caller's own validation. A
// solver already registered for the type is replaced.
void SolverManager::SetHTTP01Provider(std::shared_ptr<ChallengeProvider> provider,
                                      const ChallengeOptions& options) {
  solvers_[kHttp01] =
      std::make_shared<Http01Challenge>(core_, Validate, std::move(provider), options);
}

void SolverManager::SetTLSALPN01Provider(std::shared_ptr<ChallengeProvider> provider,
                                         const ChallengeOptions& options) {
  solvers_[kTlsAlpn01] =
      std::make_shared<TlsAlpn01Challenge>(core_, Validate, std::move(provider), options);
}

// The key must be spelled as AuthzDomain spells the name, since ChooseSolver looks it up by exact
// match; a wildcard entry does not serve other names.
void SolverManager::SetDomainHTTP01Provider(const std::string& domain,
                                            std::shared_ptr<ChallengeProvider> provider,
                                            const ChallengeOptions& options) {
  domain_solvers_[domain][kHttp01] =
      std::make_shared<Http01Challenge>(core_, Validate, std::move(provider), options);
}

void SolverManager::SetDomainTLSALPN01Provider(const std::string& domain,
                                               std::shared_ptr<ChallengeProvider> provider,
                                               const ChallengeOptions& options) {
  domain_solvers_[domain][kTlsAlpn01] =
      std::make_shared<TlsAlpn01Challenge>(core_, Validate, std::move(provider), options);
}

void SolverManager::SetSolver(const std::string& type, std::shared_ptr<Solver> solver) {
  solvers_[type] = std::move(solver);
}

void SolverManager::SetDomainSolver(const std::string& domain, const std::string& type,
                                    std::shared_ptr<Solver> solver) {
  domain_solvers_[domain][type] = std::move(solver);
}

void SolverManager::Remove(const std::string& type) { solvers_.erase(type); }

std::shared_ptr<Solver> SolverManager::ChooseSolver(const Authorization& authz) const {
  const std::string domain = AuthzDomain(authz);
  std::vector<Challenge> challenges = authz.challenges;
  // Descending text order is the preference order: "tls-alpn-01", then "http-01", then "dns-01".
  // The sort works on a copy, so the caller's authorization keeps its own order.
  std::stable_sort(challenges.begin(), challenges.end(),
                   [](const Challenge& a, const Challenge& b) { return a.type > b.type; });
  for (const Challenge& challenge : challenges) {
    // The type outweighs the scope: with a global http-01 solver and a dns-01 solver for this
    // domain, an authorization offering both gets http-01. For the same type the global solver
    // also wins over the domain's own.
    if (const auto it = solvers_.find(challenge.type); it != solvers_.end()) {
      LogInfo(core::Sprintf("[%s] acme: use %s solver", domain, challenge.type));
      return it->second;
    }
    if (const auto by_domain = domain_solvers_.find(domain); by_domain != domain_solvers_.end()) {
      if (const auto it = by_domain->second.find(challenge.type); it != by_domain->second.end()) {
        LogInfo(core::Sprintf("[%s] acme: use %s solver", domain, challenge.type));
        return it->second;
      }
    }
    LogInfo(core::Sprintf("[%s] acme: Could not find solver for: %s", domain, challenge.type));
  }
  return nullptr;
}

core::Error MakeObtainError(std::map<std::string, core::Error> failures) {
  std::string text = "error: one or more domains had a problem:\n";
  for (const auto& [domain, error] : failures) {
    text += core::Sprintf("[%s] %s\n", domain, error.Message());
  }
  // The map is moved only after the text has been built from it; the detail lets callers read each
  // domain's error separately.
  ObtainError detail;
  detail.failures = std::move(failures);
  return core::Error::Typed(std::move(text), std::move(detail));
}

namespace {

struct SelectedAuthz {
  Authorization authz;
  std::shared_ptr<Solver> solver;
};

// A failed clean-up is only logged, so it cannot turn a validated domain into a failed one.
void CleanUp(const SelectedAuthz& item) {
  if (!item.solver->HasCleanUp()) return;
  if (auto cleaned = item.solver->CleanUp(item.authz); !cleaned) {
    LogWarn(core::Sprintf("[%s] acme: cleaning up failed: %v ", AuthzDomain(item.authz),
                          cleaned.error()));
  }
}

void SolveOnItsOwn(const SelectedAuthz& item, std::map<std::string, core::Error>& failures) {
  if (auto solved = item.solver->Solve(item.authz); !solved) {
    failures.insert_or_assign(AuthzDomain(item.authz), solved.error());
  }
}

// The domains of the parallel group that have no failure yet: every proof brought in place in
// order, then every challenge answered, then all the authorizations polled in one loop, so that
// the server validates them side by side. A solver that cannot answer apart from its Solve is
// solved on its own, in its turn.
void SolveTogether(Core& core, const std::vector<SelectedAuthz>& group,
                   std::map<std::string, core::Error>& failures) {
  // The first string is the key for failures; ReadyChallenge has a domain of its own, meant for
  // log lines.
  std::vector<std::pair<std::string, ReadyChallenge>> ready;
  for (const auto& item : group) {
    const std::string domain = AuthzDomain(item.authz);
    if (failures.contains(domain)) continue;
    if (!item.solver->CanAnswerTogether()) {
      SolveOnItsOwn(item, failures);
      continue;
    }
    auto prepared = item.solver->PrepareAnswer(item.authz);
    if (!prepared) {
      failures.insert_or_assign(domain, prepared.error());
      continue;
    }
    ready.emplace_back(domain, std::move(*prepared));
  }

  std::vector<std::string> polled_domains;
  std::vector<AnsweredChallenge> answered;
  for (const auto& [domain, item] : ready) {
    auto started = AnswerChallenge(core, item.domain, item.challenge);
    if (!started) {
      failures.insert_or_assign(domain, started.error());
    } else if (*started) {
      // Both vectors grow together, so outcomes[i] below belongs to polled_domains[i]. A challenge
      // that was valid at once goes into neither and counts as a success.
      polled_domains.push_back(domain);
      answered.push_back(std::move(**started));
    }
  }
  auto outcomes = PollAuthorizations(core, answered);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (!outcomes[i]) failures.insert_or_assign(polled_domains[i], outcomes[i].error());
  }

  // Runs for every prepared challenge, also one whose answer or polling failed, and only once all
  // polling is over, because the server may look at a proof until then.
  for (const auto& [domain, item] : ready) {
    if (item.after_validation) item.after_validation();
  }
}

// Each phase covers the whole group before the next begins. CleanUp is called for every item,
// including those whose PreSolve or solving failed, so a solver's CleanUp must cope with a
// half-finished set-up.
void RunParallel(Core& core, const std::vector<SelectedAuthz>& group, bool one_by_one,
                 std::map<std::string, core::Error>& failures) {
  for (const auto& item : group) {
    if (!item.solver->HasPreSolve()) continue;
    if (auto prepared = item.solver->PreSolve(item.authz); !prepared) {
      failures.insert_or_assign(AuthzDomain(item.authz), prepared.error());
    }
  }
  if (one_by_one) {
    for (const auto& item : group) {
      if (!failures.contains(AuthzDomain(item.authz))) SolveOnItsOwn(item, failures);
    }
  } else {
    SolveTogether(core, group, failures);
  }
  for (const auto& item : group) CleanUp(item);
}

void RunSequential(const std::vector<SelectedAuthz>& group,
                   std::map<std::string, core::Error>& failures) {
  for (std::size_t i = 0; i < group.size(); ++i) {
    const auto& item = group[i];
    const std::string domain = AuthzDomain(item.authz);
    if (item.solver->HasPreSolve()) {
      if (auto prepared = item.solver->PreSolve(item.authz); !prepared) {
        failures.insert_or_assign(domain, prepared.error());
        CleanUp(item);
        continue;
      }
    }
    if (auto solved = item.solver->Solve(item.authz); !solved) {
      failures.insert_or_assign(domain, solved.error());
      CleanUp(item);
      continue;
    }
    CleanUp(item);
    // The pause is the finished solver's own and comes only between domains: three that succeed
    // with 60 s each pause twice. A failed domain goes on to the next without it.
    if (i + 1 < group.size()) {
      const core::Duration interval = item.solver->Sequential().value_or(core::Duration{0});
      LogInfo(core::Sprintf("sequence: wait for %s", interval));
      const core::progress::Wait wait("the pause before solving " + AuthzDomain(group[i + 1].authz),
                                      interval);
      std::this_thread::sleep_for(interval);
    }
  }
}

}  // namespace

core::Status Prober::Solve(const std::vector<Authorization>& authorizations) {
  std::map<std::string, core::Error> failures;
  std::vector<SelectedAuthz> parallel;
  std::vector<SelectedAuthz> sequential;
  for (const Authorization& authz : authorizations) {
    const std::string domain = AuthzDomain(authz);
    if (authz.status == kStatusValid) {
      LogInfo(core::Sprintf("[%s] acme: authorization already valid; skipping challenge", domain));
      continue;
    }
    auto solver = solver_manager_.ChooseSolver(authz);
    if (solver == nullptr) {
      // A missing solver fails this domain only; the remaining authorizations are still solved.
      failures.insert_or_assign(
          domain, core::Error(core::Sprintf("[%s] acme: could not determine solvers", domain)));
      continue;
    }
    (solver->Sequential() ? sequential : parallel).push_back({authz, std::move(solver)});
  }
  RunParallel(solver_manager_.core(), parallel, solver_manager_.validate_one_by_one(), failures);
  RunSequential(sequential, failures);
  if (failures.empty()) return {};
  return core::Fail(MakeObtainError(std::move(failures)));
}

}  // namespace quillon::acme

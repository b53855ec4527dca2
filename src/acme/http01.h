// The HTTP-01 and TLS-ALPN-01 solvers: the provider publishes the key authorization, the server
// validates, and the provider removes it again whatever the outcome.
#pragma once

#include <memory>

#include "acme/provider.h"
#include "acme/solver.h"

namespace quillon::acme {

// Options of the HTTP-01 and TLS-ALPN-01 challenges.
struct ChallengeOptions {
  core::Duration delay{0};  // slept between Present and validation
};

// Shared by both challenge kinds; they differ only in type and log wording.
class ProviderChallenge : public Solver {
 public:
  core::Status Solve(const Authorization& authz) override;
  bool CanAnswerTogether() const override { return IsStandardValidation(validate_); }
  // Presents the key authorization (and waits the delay); after_validation removes it again.
  core::Result<ReadyChallenge> PrepareAnswer(const Authorization& authz) override;
  void SetProvider(std::shared_ptr<ChallengeProvider> provider) { provider_ = std::move(provider); }

 protected:
  ProviderChallenge(Core& core, ValidateFunc validate, std::shared_ptr<ChallengeProvider> provider,
                    const ChallengeOptions& options, const char* type, const char* label,
                    bool validate_with_wildcard);

 private:
  Core& core_;
  ValidateFunc validate_;
  std::shared_ptr<ChallengeProvider> provider_;
  core::Duration delay_{0};
  const char* type_;
  const char* label_;            // "HTTP-01" / "TLS-ALPN-01" in log lines
  bool validate_with_wildcard_;  // the domain handed to validation keeps its "*."
};

class Http01Challenge : public ProviderChallenge {
 public:
  Http01Challenge(Core& core, ValidateFunc validate, std::shared_ptr<ChallengeProvider> provider,
                  const ChallengeOptions& options);
};

}  // namespace quillon::acme

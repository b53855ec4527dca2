// The DNS-01 solver: the provider publishes the record, the solver waits until the authoritative
// name servers serve it, the server validates, and the provider removes it again.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acme/dns01_lookup.h"
#include "acme/dns01_record.h"
#include "acme/provider.h"
#include "acme/solver.h"

namespace quillon::acme {

class Dns01Challenge;

// Replaces the propagation check: true when the record is visible, false or an error when not
// yet (the error is remembered as the wait's last error).
using PreCheckFunc = std::function<core::Result<bool>(
    std::string_view domain, std::string_view fqdn, std::string_view value, std::string_view type)>;

// An option of NewChallenge; a failing option is logged and the others still apply.
using Dns01Option = std::function<core::Status(Dns01Challenge&)>;

// Makes `servers` (normalised: port 53 added, IPv6 in brackets) the process-wide recursive name
// servers, which CNAME following, zone discovery and the propagation check use.
Dns01Option AddRecursiveNameservers(std::vector<std::string> servers);
// Propagation need not be seen at the zone's authoritative name servers.
Dns01Option DisableAuthoritativeNssPropagationRequirement();
// Propagation must also be seen at every recursive name server.
Dns01Option RecursiveNssPropagationRequirement();
// Replaces the propagation check altogether.
Dns01Option WrapPreCheck(PreCheckFunc check);

class Dns01Challenge : public Solver {
 public:
  // Defaults: authoritative propagation required, recursive not, the built-in check; then each
  // option in order ("challenge option error: %v" logged for one that fails).
  Dns01Challenge(Core& core, ValidateFunc validate, std::shared_ptr<DnsProvider> provider,
                 const std::vector<Dns01Option>& options = {});

  // Presents the record: "[%s] acme: error presenting token: %w".
  core::Status PreSolve(const Authorization& authz) override;
  // Waits for propagation of the record GetChallengeInfoCustom names, then validates. A
  // malformed custom-record token fails this domain's challenge with that error.
  core::Status Solve(const Authorization& authz) override;
  bool CanAnswerTogether() const override { return IsStandardValidation(validate_); }
  // Solve up to validation: the propagation wait.
  core::Result<ReadyChallenge> PrepareAnswer(const Authorization& authz) override;
  // The provider's CleanUp, its error returned.
  core::Status CleanUp(const Authorization& authz) override;
  bool HasPreSolve() const override { return true; }
  bool HasCleanUp() const override { return true; }
  // The provider's sequential interval, when it declares one.
  std::optional<core::Duration> Sequential() const override;

  PropagationRequirements& requirements() { return requirements_; }
  void SetPreCheck(PreCheckFunc check) { pre_check_ = std::move(check); }

 private:
  core::Result<bool> CheckPropagation(std::string_view domain, const ChallengeInfo& info);

  Core& core_;
  ValidateFunc validate_;
  std::shared_ptr<DnsProvider> provider_;
  PropagationRequirements requirements_{};
  PreCheckFunc pre_check_{};
};

// NewChallenge of the resolution step.
std::shared_ptr<Dns01Challenge> NewDns01Challenge(Core& core, ValidateFunc validate,
                                                  std::shared_ptr<DnsProvider> provider,
                                                  const std::vector<Dns01Option>& options = {});

}  // namespace quillon::acme

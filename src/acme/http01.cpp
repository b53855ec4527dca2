/*
 * Solves a challenge by having a provider publish the key authorization, then asking the server to
 * validate it. PrepareAnswer does the publishing and returns the challenge together with a
 * clean-up callback; Solve runs validation between the two. A caller using PrepareAnswer directly
 * must call after_validation itself once validation has ended, or the published proof stays in
 * place.
 */
#include "acme/http01.h"

#include <thread>

#include "acme/core.h"
#include "acme/log.h"
#include "core/format.h"

namespace quillon::acme {

ProviderChallenge::ProviderChallenge(Core& core, ValidateFunc validate,
                                     std::shared_ptr<ChallengeProvider> provider,
                                     const ChallengeOptions& options, const char* type,
                                     const char* label, bool validate_with_wildcard)
    : core_(core),
      validate_(std::move(validate)),
      provider_(std::move(provider)),
      delay_(options.delay),
      type_(type),
      label_(label),
      validate_with_wildcard_(validate_with_wildcard) {}

core::Result<ReadyChallenge> ProviderChallenge::PrepareAnswer(const Authorization& authz) {
  const std::string domain = AuthzDomain(authz);
  LogInfo(core::Sprintf("[%s] acme: Trying to solve %s", domain, label_));
  auto challenge = FindChallenge(type_, authz);
  if (!challenge) return core::Fail(challenge.error());
  auto key_auth = core_.GetKeyAuthorization(challenge->token);
  if (!key_auth) return core::Fail(key_auth.error());
  // The provider gets the bare identifier value, while `domain` from AuthzDomain serves the log
  // and error texts and, if the flag is set, validation.
  const std::string& value = authz.identifier.value;
  if (provider_ == nullptr) {
    return core::Fail(core::Sprintf("[%s] acme: no provider configured", domain));
  }
  // A failure here returns before the clean-up callback exists, so CleanUp is not called for it.
  if (auto presented = provider_->Present(value, challenge->token, *key_auth); !presented) {
    return core::Fail(
        core::Errorf("[%s] acme: error presenting token: %w", domain, presented.error()));
  }
  // Blocks the calling thread; a zero delay skips the wait.
  if (delay_.count() > 0) std::this_thread::sleep_for(delay_);

  challenge->key_authorization = *key_auth;
  // The published proof goes away whatever the validation said.
  auto remove = [provider = provider_, domain, value, token = challenge->token,
                 key_auth = *key_auth] {
    // A failed clean-up is only logged, so it cannot change the validation result.
    if (auto cleaned = provider->CleanUp(value, token, key_auth); !cleaned) {
      LogWarn(core::Sprintf("[%s] acme: cleaning up failed: %v", domain, cleaned.error()));
    }
  };
  return ReadyChallenge{.domain = validate_with_wildcard_ ? domain : value,
                        .challenge = std::move(*challenge),
                        .after_validation = std::move(remove)};
}

core::Status ProviderChallenge::Solve(const Authorization& authz) {
  auto ready = PrepareAnswer(authz);
  if (!ready) return core::Fail(ready.error());
  auto validated = validate_(core_, ready->domain, ready->challenge);
  // Runs before the result is returned, on success and failure alike.
  ready->after_validation();
  return validated;
}

Http01Challenge::Http01Challenge(Core& core, ValidateFunc validate,
                                 std::shared_ptr<ChallengeProvider> provider,
                                 const ChallengeOptions& options)
    : ProviderChallenge(core, std::move(validate), std::move(provider), options, kHttp01, "HTTP-01",
                        true) {}

}  // namespace quillon::acme

/*
 * Solves DNS-01 challenges in separate calls: PreSolve has the provider publish the record, Solve
 * waits until it is visible and then asks for validation, and CleanUp has the provider remove it.
 * Each call looks the challenge up again and derives its key authorization anew, so no per-domain
 * state passes from one to the next. What they share is the provider, the propagation requirements
 * and an optional replacement check, the last two being adjusted by options during construction.
 * The recursive name server list is the exception: it belongs to the process, not to one solver.
 */
#include "acme/dns01_challenge.h"

#include <thread>
#include <utility>

#include "acme/core.h"
#include "acme/log.h"
#include "acme/wait.h"
#include "core/format.h"
#include "core/progress.h"

namespace quillon::acme {
namespace {

constexpr auto kDefaultTimeout = std::chrono::seconds(60);
constexpr auto kDefaultInterval = std::chrono::seconds(2);

std::string Join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    // The separator goes in only once something has been written, so {"a:53", "b:53"} gives
    // "a:53,b:53" and an empty list gives an empty string.
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

struct Prepared {
  Challenge challenge;
  std::string key_auth;
};

// PreSolve, PrepareAnswer and CleanUp all begin here, so an authorization without a DNS-01
// challenge, or a key authorization that cannot be derived, stops each of them before the provider
// is used.
core::Result<Prepared> Prepare(Core& core, const Authorization& authz) {
  auto challenge = FindChallenge(kDns01, authz);
  if (!challenge) return core::Fail(challenge.error());
  auto key_auth = core.GetKeyAuthorization(challenge->token);
  if (!key_auth) return core::Fail(key_auth.error());
  return Prepared{std::move(*challenge), std::move(*key_auth)};
}

// A custom-record token the ACME server sent in a form we refuse; nothing is published for it,
// so there is nothing to clean up either. Ordinary tokens are not looked at here.
core::Status CheckCustomToken(const Authorization& authz, const std::string& token,
                              const std::string& key_auth) {
  // Leaving early matters for ordinary tokens: GetChallengeInfoCustom could otherwise send DNS
  // queries to follow CNAMEs, only for the result to be thrown away.
  if (!token.starts_with('?')) return {};
  auto info = GetChallengeInfoCustom(authz.identifier.value, token, key_auth);
  if (!info) return core::Fail(info.error());
  return {};
}

}  // namespace

Dns01Option AddRecursiveNameservers(std::vector<std::string> servers) {
  return [servers = std::move(servers)](Dns01Challenge&) -> core::Status {
    // Process-wide on purpose: zone lookups of the providers use the same list.
    SetRecursiveNameservers(servers);
    return {};
  };
}

Dns01Option DisableAuthoritativeNssPropagationRequirement() {
  return [](Dns01Challenge& challenge) -> core::Status {
    challenge.requirements().authoritative = false;
    return {};
  };
}

Dns01Option RecursiveNssPropagationRequirement() {
  return [](Dns01Challenge& challenge) -> core::Status {
    challenge.requirements().recursive = true;
    return {};
  };
}

Dns01Option WrapPreCheck(PreCheckFunc check) {
  return [check = std::move(check)](Dns01Challenge& challenge) -> core::Status {
    // The callback is copied, not moved, so the same option can be applied to more than one
    // solver.
    challenge.SetPreCheck(check);
    return {};
  };
}

Dns01Challenge::Dns01Challenge(Core& core, ValidateFunc validate,
                               std::shared_ptr<DnsProvider> provider,
                               const std::vector<Dns01Option>& options)
    : core_(core), validate_(std::move(validate)), provider_(std::move(provider)) {
  // Runs in the constructor body, when the members already hold their defaults, so no default
  // overwrites what an option sets. If two options set the same thing, the later one wins.
  for (const auto& option : options) {
    if (auto applied = option(*this); !applied) {
      LogInfo(core::Sprintf("challenge option error: %v", applied.error()));
    }
  }
}

core::Status Dns01Challenge::PreSolve(const Authorization& authz) {
  const std::string domain = AuthzDomain(authz);
  LogInfo(core::Sprintf("[%s] acme: Preparing to solve DNS-01", domain));
  auto prepared = Prepare(core_, authz);
  if (!prepared) return core::Fail(prepared.error());
  if (provider_ == nullptr) {
    return core::Fail(core::Sprintf("[%s] acme: no DNS Provider configured", domain));
  }
  // Must come before Present, so that a refused token never reaches the provider.
  if (auto checked = CheckCustomToken(authz, prepared->challenge.token, prepared->key_auth);
      !checked) {
    return checked;
  }
  auto presented =
      provider_->Present(authz.identifier.value, prepared->challenge.token, prepared->key_auth);
  if (!presented) {
    return core::Fail(
        core::Errorf("[%s] acme: error presenting token: %w", domain, presented.error()));
  }
  return {};
}

core::Status Dns01Challenge::Solve(const Authorization& authz) {
  // PrepareAnswer does everything short of validation; if the record does not show up in time, its
  // error is returned and validate_ is not called.
  auto ready = PrepareAnswer(authz);
  if (!ready) return core::Fail(ready.error());
  return validate_(core_, ready->domain, ready->challenge);
}

core::Result<ReadyChallenge> Dns01Challenge::PrepareAnswer(const Authorization& authz) {
  const std::string domain = AuthzDomain(authz);
  LogInfo(core::Sprintf("[%s] acme: Trying to solve DNS-01", domain));
  auto prepared = Prepare(core_, authz);
  if (!prepared) return core::Fail(prepared.error());

  // The record is named by the identifier itself, never by its wildcard form.
  auto info =
      GetChallengeInfoCustom(authz.identifier.value, prepared->challenge.token, prepared->key_auth);
  if (!info) return core::Fail(info.error());

  core::Duration timeout = kDefaultTimeout;
  core::Duration interval = kDefaultInterval;
  // Without a provider, or with one that gives no timing, the wait keeps 60 seconds in steps of 2.
  // A missing provider is no error here, unlike in PreSolve and CleanUp.
  if (provider_ != nullptr) {
    if (const auto timing = provider_->Timeout()) {
      timeout = timing->timeout;
      interval = timing->interval;
    }
  }

  LogInfo(core::Sprintf("[%s] acme: Checking DNS record propagation. [nameservers=%s]", domain,
                        Join(RecursiveNameservers(), ",")));
  {
    // The first pause belongs to the wait: the line counts up to the longest it can last.
    const std::string checked_type = info->type == "CNAME" ? "CNAME" : "TXT";
    // With the default times the longest wait is 2 + 60 = 62 seconds.
    const core::progress::Wait wait(checked_type + " " + ShownName(info->effective_fqdn),
                                    interval + timeout);
    std::this_thread::sleep_for(interval);

    auto propagated = For("propagation", timeout, interval, [&]() -> core::Result<bool> {
      auto visible = CheckPropagation(domain, *info);
      // "Not yet" and a failed check are logged alike, but the result goes back to For unchanged,
      // so the reason for a failure is kept.
      if (!visible || !*visible) {
        LogInfo(core::Sprintf("[%s] acme: Waiting for DNS record propagation.", domain));
      }
      return visible;
    });
    if (!propagated) return core::Fail(propagated.error());
  }

  // Has to be set before the challenge is moved into the result below, since validation receives
  // only that challenge.
  prepared->challenge.key_authorization = prepared->key_auth;
  return ReadyChallenge{.domain = domain, .challenge = std::move(prepared->challenge)};
}

core::Status Dns01Challenge::CleanUp(const Authorization& authz) {
  const std::string domain = AuthzDomain(authz);
  LogInfo(core::Sprintf("[%s] acme: Cleaning DNS-01 challenge", domain));
  auto prepared = Prepare(core_, authz);
  if (!prepared) return core::Fail(prepared.error());
  if (provider_ == nullptr) {
    return core::Fail(core::Sprintf("[%s] acme: no DNS Provider configured", domain));
  }
  // PreSolve refuses the same token before publishing, so this counts as success and not as a
  // failed cleanup.
  if (!CheckCustomToken(authz, prepared->challenge.token, prepared->key_auth)) return {};
  return provider_->CleanUp(authz.identifier.value, prepared->challenge.token, prepared->key_auth);
}

std::optional<core::Duration> Dns01Challenge::Sequential() const {
  if (provider_ == nullptr) return std::nullopt;
  return provider_->SequentialInterval();
}

core::Result<bool> Dns01Challenge::CheckPropagation(std::string_view domain,
                                                    const ChallengeInfo& info) {
  // With a replacement check requirements_ is not consulted, so the two options that change it
  // have no effect alongside WrapPreCheck.
  if (pre_check_) return pre_check_(domain, info.effective_fqdn, info.value, info.type);
  return CheckDnsPropagationCustom(domain, info.effective_fqdn, info.value, info.type,
                                   requirements_);
}

std::shared_ptr<Dns01Challenge> NewDns01Challenge(Core& core, ValidateFunc validate,
                                                  std::shared_ptr<DnsProvider> provider,
                                                  const std::vector<Dns01Option>& options) {
  return std::make_shared<Dns01Challenge>(core, std::move(validate), std::move(provider), options);
}

}  // namespace quillon::acme

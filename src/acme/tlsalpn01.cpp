/*
 * Binds the shared ProviderChallenge solver to the TLS-ALPN-01 challenge type and its label; the
 * constructor adds no solving steps of its own.
 */
#include "acme/tlsalpn01.h"

namespace quillon::acme {

TlsAlpn01Challenge::TlsAlpn01Challenge(Core& core, ValidateFunc validate,
                                       std::shared_ptr<ChallengeProvider> provider,
                                       const ChallengeOptions& options)
    : ProviderChallenge(core, std::move(validate), std::move(provider), options, kTlsAlpn01,
                        "TLS-ALPN-01", false) {}

}  // namespace quillon::acme

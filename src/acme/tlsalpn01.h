// The TLS-ALPN-01 solver (RFC 8737): like HTTP-01, with the provider answering the TLS
// handshake instead of serving a file.
#pragma once

#include "acme/http01.h"

namespace quillon::acme {

class TlsAlpn01Challenge : public ProviderChallenge {
 public:
  TlsAlpn01Challenge(Core& core, ValidateFunc validate, std::shared_ptr<ChallengeProvider> provider,
                     const ChallengeOptions& options);
};

}  // namespace quillon::acme

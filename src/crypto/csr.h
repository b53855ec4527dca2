// Certificate signing requests (PKCS #10) for ACME orders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "crypto/certificate.h"
#include "crypto/private_key.h"

namespace quillon::crypto {

// A DER certificate request for `key`, signed with it (SHA-256; PKCS #1 v1.5 for RSA, plain
// Ed25519 for Ed25519). The subject holds only `common_name`, and is empty when that is empty.
// Each of `names` that is an IP address becomes an IP address SAN, every other one a DNS name SAN;
// `emails` become rfc822Name SANs. The extension lists DNS names, then e-mail addresses, then IP
// addresses, each in the given order. `must_staple` adds the TLS feature extension asking for
// status_request (OCSP must-staple), not critical. Names that are not ASCII are refused.
core::Result<std::string> CreateCsr(const PrivateKey& key, std::string_view common_name,
                                    const std::vector<std::string>& names, bool must_staple,
                                    const std::vector<std::string>& emails);

}  // namespace quillon::crypto

// The Huawei Cloud CDN target "huaweicloud-cdn": sets the HTTPS certificate of one CDN domain and
// switches HTTPS on (UpdateDomainMultiCertificates of CDN v2, a global service reached with the
// account's AK/SK).
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "deploy/conventions.h"

namespace quillon::deploy {

// Checks, in this order: certificate (an object), provider_id, domain, key, cert, the credential
// configuration (access_key, secret_key; both needed, else "authentication credentials cannot be
// nil"). Errors: "failed to get region: %v", "failed to build CDN client: %v" (this includes
// looking up the account's domain id), "failed to update domain multi certificates: %v". On
// success the service's answer is printed as one line.
core::Status DeployHwCdn(TargetConfig& config);

namespace huaweicloud_cdn {

// The line printed after an update: the operation's name and the answer as compact JSON, with
// any private key the service echoes masked.
std::string ResponseLine(core::Json answer);

}  // namespace huaweicloud_cdn

}  // namespace quillon::deploy

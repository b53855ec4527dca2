// The localhost target: writes the certificate chain and the private key as files on this
// machine, with an optional command before and after.
#pragma once

#include "core/result.h"
#include "deploy/conventions.h"

namespace quillon::deploy {

// Reads certificate, keyPath, certPath, beforeCmd and afterCmd. No credential record.
core::Status DeployLocalhost(TargetConfig& config);

}  // namespace quillon::deploy

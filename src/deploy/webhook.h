// The webhook target: pushes the certificate to a URL of the operator's choice, the request
// described by the credential record and the PEM texts put into its data through __key__ and
// __cert__.
#pragma once

#include "core/result.h"
#include "deploy/conventions.h"

namespace quillon::deploy::webhook {

// Target operation for "webhook". Credential keys: url, data, method, headers (texts; absent or
// of another type read as empty) and ignore_ssl (net/ignore_ssl.h).
core::Status Deploy(TargetConfig& target);

}  // namespace quillon::deploy::webhook

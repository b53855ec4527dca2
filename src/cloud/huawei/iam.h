// The account's domain id, which global services such as CDN want in X-Domain-Id with AK/SK
// requests: asked of IAM (KeystoneListAuthDomains) with the same key pair.
#pragma once

#include <string>

#include "cloud/huawei/client.h"
#include "core/result.h"

namespace quillon::cloud::huawei {

// GET /v3/auth/domains at `options.endpoint` (an IAM endpoint, see IamEndpoint): the id of the
// first domain listed. Errors: "failed to get domain id: %w" around the call's, "no domain id
// found" for an empty list.
core::Result<std::string> LookUpDomainId(ClientOptions options);

}  // namespace quillon::cloud::huawei

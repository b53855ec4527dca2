// Azure Resource Graph queries (api-version 2021-03-01) over every subscription the credential
// may read, page by page.
#pragma once

#include <string>
#include <vector>

#include "cloud/azure/arm_client.h"
#include "core/json.h"
#include "core/result.h"

namespace quillon::cloud::azure {

// The rows of `query` as objects, all pages: each page asks for `page_size` rows (at most 1000)
// and the next one carries the "$skipToken" of the page before, until a page brings none.
// Errors read "Resources: ..." (ArmClient::Call).
core::Result<std::vector<core::Json>> QueryResources(const ArmClient& arm, const std::string& query,
                                                     int page_size = 1000);

}  // namespace quillon::cloud::azure

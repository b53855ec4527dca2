/*
 * Reads and deactivates one ACME authorization by its URL through the shared request core,
 * refusing an empty URL before anything is sent.
 */
#include "acme/core.h"
#include "acme/services.h"

namespace quillon::acme {

core::Result<Authorization> AuthorizationService::Get(const std::string& authz_url) {
  if (authz_url.empty()) return core::Fail("authorization[get]: empty URL");
  Authorization authz;
  if (auto response = core_.PostAsGet(authz_url, authz); !response) {
    return core::Fail(response.error());
  }
  return authz;
}

core::Status AuthorizationService::Deactivate(const std::string& authz_url) {
  if (authz_url.empty()) return core::Fail("authorization[deactivate]: empty URL");
  Authorization request;
  request.status = kStatusDeactivated;
  // The decoded answer is dropped, but Post needs a target, and a body that fails to decode still
  // fails the call.
  Authorization answer;
  if (auto response = core_.Post(authz_url, core::Json(request), answer); !response) {
    return core::Fail(response.error());
  }
  return {};
}

}  // namespace quillon::acme

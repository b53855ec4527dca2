#include "app/orchestration.h"

#include "cert/cert.h"

namespace quillon::app {

// Issuance and deployment arrive with their own modules; until then both look the record up
// and report plainly that the operation is not available in this build.
core::Result<bool> Apply(const std::string& token, const ApplyOptions& /*options*/) {
  if (auto found = cert::GetCert(token); !found) return core::Fail(found.error());
  return core::Fail("此版本尚不支持申请证书");
}

core::Status Deploy(const std::string& token, bool /*reset*/) {
  if (auto found = cert::GetCert(token); !found) return core::Fail(found.error());
  return core::Fail("此版本尚不支持部署证书");
}

}  // namespace quillon::app

/*
 * Asks IAM for the account's domain id through a short-lived Client built from the caller's
 * options, and takes the first one that is usable.
 */
#include "cloud/huawei/iam.h"

#include <utility>

#include "core/format.h"

namespace quillon::cloud::huawei {

core::Result<std::string> LookUpDomainId(ClientOptions options) {
  // `options` is a copy. With both ids cleared, Call sends neither X-Domain-Id nor X-Project-Id.
  options.domain_id.clear();
  options.project_id.clear();
  auto client = Client::New(std::move(options));
  if (!client) return core::Fail(core::Errorf("failed to get domain id: %w", client.error()));
  auto answer = client->Call({.operation = "KeystoneListAuthDomains", .path = "/v3/auth/domains"});
  if (!answer) return core::Fail(core::Errorf("failed to get domain id: %w", answer.error()));
  const auto domains = answer->find("domains");
  if (domains != answer->end() && domains->is_array()) {
    for (const core::Json& domain : *domains) {
      std::string id = core::JsonText(domain, "id");
      // Entries without an id are passed over, not treated as errors.
      if (!id.empty()) return id;
    }
  }
  return core::Fail("no domain id found");
}

}  // namespace quillon::cloud::huawei

#include "acme/registrar.h"

#include "acme/log.h"
#include "core/format.h"

namespace quillon::acme {

core::Result<RegistrationResource> Registrar::Register(bool terms_of_service_agreed) {
  if (holder_ == nullptr) return core::Fail("acme: cannot register a nil client or user");
  Account request;
  request.terms_of_service_agreed = terms_of_service_agreed;
  if (const std::string email = holder_->GetEmail(); !email.empty()) {
    LogInfo(core::Sprintf("acme: Registering account for %s", email));
    request.contact = {"mailto:" + email};
  }
  auto account = core_.Accounts().New(request);
  if (!account) {
    const auto* problem = account.error().Find<ProblemDetails>();
    if (problem == nullptr || problem->status != 409) return core::Fail(account.error());
    // The key already has an account; its URL came in Location and is the key id now.
    return RegistrationResource{.body = {}, .uri = core_.jws().kid()};
  }
  return RegistrationResource{.body = std::move(account->account), .uri = account->location};
}

}  // namespace quillon::acme

// Account registration for the holder's key.
#pragma once

#include <memory>

#include "acme/account_holder.h"
#include "acme/core.h"
#include "core/result.h"

namespace quillon::acme {

class Registrar {
 public:
  Registrar(Core& core, std::shared_ptr<const AccountHolder> holder)
      : core_(core), holder_(std::move(holder)) {}

  // Creates the account (contact "mailto:<e-mail>" when the holder has one). A 409 answer means
  // the key already has an account: success, with an empty Account and the URL from Location.
  core::Result<RegistrationResource> Register(bool terms_of_service_agreed);

 private:
  Core& core_;
  std::shared_ptr<const AccountHolder> holder_;
};

}  // namespace quillon::acme

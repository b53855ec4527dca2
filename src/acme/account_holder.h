// What the ACME client asks of the account it works for (the account store implements it).
#pragma once

#include <optional>
#include <string>

#include "acme/wire.h"
#include "crypto/private_key.h"

namespace quillon::acme {

class AccountHolder {
 public:
  virtual ~AccountHolder() = default;
  virtual std::string GetEmail() const = 0;
  // None until the account is registered.
  virtual std::optional<RegistrationResource> GetRegistration() const = 0;
  // None makes client creation fail with "private key was nil".
  virtual std::optional<crypto::PrivateKey> GetPrivateKey() const = 0;
};

}  // namespace quillon::acme

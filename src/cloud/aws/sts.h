// STS AssumeRole (Query API 2011-06-15): temporary credentials of a role, and a credential
// provider that signs with them and asks again shortly before they expire.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/aws/client.h"
#include "cloud/aws/credentials.h"

namespace quillon::cloud::aws {

struct AssumedRole {
  Credentials credentials;
  std::chrono::system_clock::time_point expiration;
};

// POST / with Action=AssumeRole, RoleArn, RoleSessionName and, when not empty, ExternalId.
// Errors: "AssumeRole: ..." as the client gives them, "AssumeRole: invalid response: ...".
core::Result<AssumedRole> AssumeRole(const Client& sts, std::string_view role_arn,
                                     std::string_view external_id, std::string_view session_name);

class AssumeRoleCredentials final : public CredentialProvider {
 public:
  // `sts` signs with the credentials that may assume the role.
  AssumeRoleCredentials(Client sts, std::string role_arn, std::string external_id)
      : sts_(std::move(sts)),
        role_arn_(std::move(role_arn)),
        external_id_(std::move(external_id)) {}

  // The role's credentials, asked for on first use and again within 5 minutes of their expiry.
  // Failure: "assume role %q: <cause>".
  core::Result<Credentials> Retrieve() override;

 private:
  Client sts_;
  std::string role_arn_;
  std::string external_id_;
  std::mutex mutex_;
  std::optional<AssumedRole> current_;
};

}  // namespace quillon::cloud::aws

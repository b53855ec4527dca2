// Where the AWS clients take their keys from: the keys given (a provider configuration), or the
// default chain of the environment and the shared credentials and config files. Instance
// metadata, container credentials, SSO, web identity and credential_process are not read.
#pragma once

#include <string>
#include <utility>

#include "cloud/aws/signature.h"
#include "core/result.h"

namespace quillon::cloud::aws {

// The credentials to sign each request with; temporary ones may change between requests.
// Implementations are safe to call from several threads.
class CredentialProvider {
 public:
  virtual ~CredentialProvider() = default;
  virtual core::Result<Credentials> Retrieve() = 0;
};

class StaticCredentials final : public CredentialProvider {
 public:
  explicit StaticCredentials(Credentials credentials) : credentials_(std::move(credentials)) {}
  core::Result<Credentials> Retrieve() override { return credentials_; }

 private:
  Credentials credentials_;
};

// The default chain, first match wins:
//   1. AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (with AWS_SESSION_TOKEN, or the older
//      AWS_SECURITY_TOKEN);
//   2. the profile AWS_PROFILE ("default" when unset) of the shared credentials file
//      (AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/credentials): aws_access_key_id,
//      aws_secret_access_key, aws_session_token;
//   3. the same keys in that profile of the config file (AWS_CONFIG_FILE, else ~/.aws/config),
//      where it is the section "[profile NAME]" ("[default]" for the default profile).
// A key id without its secret (or the reverse) in one place is an error; no keys anywhere is the
// error "no credentials in ..." naming where the chain looked.
core::Result<Credentials> DefaultChainCredentials();

// The region of the default chain: AWS_REGION, AWS_DEFAULT_REGION, then "region" of the profile
// in the config file; "" when none is set.
std::string DefaultRegion();

}  // namespace quillon::cloud::aws

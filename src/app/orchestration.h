// Issue and deploy for one order: refresh the order, decide, run the set-up, issue or deploy, and
// record the outcome in the record's status columns and the run log.
#pragma once

#include <string>
#include <vector>

#include "cert/cert.h"
#include "core/json.h"
#include "core/result.h"

namespace quillon::app {

// The account e-mail is the token at this fixed domain; it must never change, or the ACME
// accounts stored under the old addresses are no longer found.
inline constexpr char kAccountMailDomain[] = "quillon.local";

struct ApplyOptions {
  bool reset = false;  // ask for the apply configuration again
  bool force = false;  // issue even though the stored certificate is still valid
  std::string proxy;   // HTTP proxy for issuance
};

// Payload of an error that ends the whole program with `status` (a failed set-up, an undecodable
// deployment configuration): the caller prints no result line and a batch stops.
struct ExitProgram : core::ErrorDetail {
  explicit ExitProgram(int s) : status(s) {}
  int status;
};

// True when a new certificate was issued.
core::Result<bool> Apply(const std::string& token, const ApplyOptions& options);

core::Status Deploy(const std::string& token, bool reset);

// After `renew` found nothing to issue: true when the stored certificate is still valid but its
// last deployment failed, so that it must be deployed again rather than wait for the next
// renewal a month later. Prints and logs the notice when it is.
bool RedeployAfterFailure(const std::string& id_or_token);

// The deployment configuration as a list of JSON objects.
core::Result<std::vector<core::Json>> GetDeployProviders(const cert::Cert& record);

// The parameters of the issuance driver for `record`: domains, email, providerConfig, ca, proxy,
// name_server when QUILLON_NAME_SERVERS or the setting name_server names servers, and
// validate_one_by_one (true) when QUILLON_VALIDATE_ONE_BY_ONE or the setting is 1.
core::Json IssuanceRequest(const cert::Cert& record, const std::string& proxy);

// One entry of the deployment configuration made ready for the dispatcher: the entry plus
// "provider_id" and "certificate" (key and chain without carriage returns).
core::Json DeployTarget(const core::Json& entry, int64_t provider_id, const cert::Cert& record);

}  // namespace quillon::app

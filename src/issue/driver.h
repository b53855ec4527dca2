// One issuance for one order: account, a validation method per domain, obtain; hands back the
// key, the certificate and its validity.
#pragma once

#include <memory>
#include <string>

#include "acme/client.h"
#include "core/json.h"
#include "core/result.h"
#include "core/time.h"
#include "log/logger.h"
#include "net/http_client.h"

namespace quillon::issue {

struct ApplyResult {
  std::string key;   // PEM private key
  std::string cert;  // PEM certificate: leaf, then chain
  core::Time start_time;
  core::Time end_time;
};

// Parameters (a JSON object): "email", "domains", "providerConfig", "proxy", "ca", "name_server",
// "max_wait", "validate_one_by_one" (true: the names are validated one after another, each
// challenge answered only once the previous authorization is settled), and "replaces": the
// identifier of the certificate this one replaces (sent with the order when the directory has
// renewalInfo).
core::Result<ApplyResult> Apply(const core::Json& params);

// "max_wait": whole seconds as an integer, the integer part of a number, or a text of an
// integer; anything else keeps 120 s.
core::Duration PropagationTimeout(const core::Json& params);

// A ready ACME client whose account is registered (and stored) for `email` at `ca`.
core::Result<std::unique_ptr<acme::Client>> GetAcmeClient(
    const std::string& email, const std::string& algorithm, const std::string& ca,
    std::shared_ptr<const net::HttpClient> http_client, log::Logger& logger);

}  // namespace quillon::issue

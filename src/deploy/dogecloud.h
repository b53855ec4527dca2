// The "doge-cdn" target: finds the certificate in DogeCloud's CDN by its fingerprint note (or
// uploads it with that note) and binds it to one CDN domain. Requests carry DogeCloud's TOKEN
// signature of the credential record's access_key and secret_key.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "deploy/conventions.h"

namespace quillon::deploy::doge {

// The API base URL: QUILLON_ENDPOINT_DOGE (scheme, host and port), else the production host.
std::string ApiEndpoint();

enum class BodyMode { kJson, kForm };

// "TOKEN <access_key>:<sign>", sign being the lower-case hex HMAC-SHA1 keyed with `secret_key`
// over `path`, a line feed and the body text.
std::string Authorization(std::string_view access_key, std::string_view secret_key,
                          std::string_view path, std::string_view body);

// POSTs `body` (a JSON object; in form mode its text members, form-encoded) to the API path
// `path` with the TOKEN signature and the environment's proxy settings: the answer's JSON object.
// Transport and decoding errors are returned unchanged.
core::Result<core::Json> DogeCloudAPI(std::string_view access_key, std::string_view secret_key,
                                      std::string_view path, const core::Json& body,
                                      BodyMode mode = BodyMode::kJson);

core::Status DeployCdn(TargetConfig& config);

}  // namespace quillon::deploy::doge

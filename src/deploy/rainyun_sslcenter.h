// The "rainyun-sslcenter" target: replaces the content of one certificate stored in Rainyun's SSL
// certificate centre, authorised with the credential record's api_key.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "deploy/conventions.h"

namespace quillon::deploy {
namespace rainyun {

// The whole call, from sending to the last byte read.
inline constexpr std::chrono::seconds kCallLimit{10};
// The most of an answer that is read.
inline constexpr std::size_t kMaxAnswerBytes = 50 * 1024 * 1024;

// `method` on the API path `path` under the endpoint (QUILLON_ENDPOINT_RAINYUN, shared with the
// rainyun DNS provider) with `body` as JSON (null: an empty body) and X-Api-Key: the answer as
// text, whatever the status. Errors: "build request: %w", "http get error: %w" (transport,
// including the time limit), "read body: %w" (also an answer beyond kMaxAnswerBytes).
core::Result<std::string> RequestRainyunApi(std::string_view path, std::string_view api_key,
                                            std::string_view method, const core::Json& body);

}  // namespace rainyun

core::Status DeployRainyunSSLCenter(TargetConfig& config);

}  // namespace quillon::deploy

// Reading switches from the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon::core {

// "1", "t", "T", "TRUE", "true", "True" and "0", "f", "F", "FALSE", "false", "False"; anything
// else is no boolean.
std::optional<bool> ParseBool(std::string_view text);

// The variable's value, empty when it is not set.
std::string GetEnv(const char* name);

// True only when the variable holds one of the true texts.
bool EnvTrue(const char* name);

// The base URL of a remote service's API: QUILLON_ENDPOINT_<service> when set (tests and the demo
// point it at a loopback stand-in), else `production_url`.
std::string ServiceEndpoint(std::string_view service, std::string_view production_url);

}  // namespace quillon::core

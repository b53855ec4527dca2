/*
 * Reads switches and service URLs from environment variables, treating unset and empty alike.
 */
#include "core/env.h"

#include <cstdlib>

namespace quillon::core {

std::optional<bool> ParseBool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False")
    return false;
  return std::nullopt;
}

std::string GetEnv(const char* name) {
  const char* value = std::getenv(name);
  // A std::string must not be built from a null pointer.
  return value != nullptr ? value : "";
}

// Text that is no boolean, such as "yes", counts as false.
bool EnvTrue(const char* name) { return ParseBool(GetEnv(name)).value_or(false); }

std::string ServiceEndpoint(std::string_view service, std::string_view production_url) {
  const std::string variable = "QUILLON_ENDPOINT_" + std::string(service);
  std::string value = GetEnv(variable.c_str());
  return value.empty() ? std::string(production_url) : value;
}

}  // namespace quillon::core

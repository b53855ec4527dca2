// Hiding secrets in what a provider client shows of its traffic (debug dump, verbose errors):
// secrets also travel in query parameters, form fields and JSON members, not only in headers.
#pragma once

#include <string>
#include <string_view>

namespace quillon::dnsprov {

// A parameter, field or header name that holds a secret: it contains "password", "secret", "key"
// or "token" in any case ("auth-password", "ApiKey", "X-Auth-Token", ...).
bool IsSecretName(std::string_view name);

// "a=1&auth-password=***": the values of secret names replaced, everything else byte for byte.
std::string RedactQuery(std::string_view query);

// The URL with its query redacted and a user-info password shown as "***".
std::string RedactUrl(std::string_view url);

// A JSON text with the string values of secret members replaced by "***"; any other text (or
// JSON without such members) is returned unchanged.
std::string RedactJson(std::string_view text);

}  // namespace quillon::dnsprov

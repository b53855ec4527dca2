// The settings every DNS provider carries (TTL, propagation timeout, polling interval, HTTP
// timeout and client) and the NewDefaultConfig machinery that fills them from the defaults table
// and the environment. A provider's Config holds a Settings next to its credentials:
//
//   struct Config { dnsprov::Settings settings; std::string api_key; };
//   Config NewDefaultConfig() { return {.settings = dnsprov::LoadSettings("bunny")}; }
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/time.h"
#include "dnsprov/defaults_table.h"
#include "net/http_client.h"

namespace quillon::dnsprov {

struct Settings {
  int ttl = 0;
  core::Duration propagation_timeout{};
  core::Duration polling_interval{};
  std::optional<core::Duration> http_timeout{};
  // For hand-written service clients; its overall request timeout is http_timeout. Null for
  // providers without an HTTP timeout (their vendor client brings its own).
  std::shared_ptr<const net::HttpClient> http_client{};
  // The row's further variables, read and checked: a text, a decimal integer, "true"/"false".
  std::map<std::string, std::string, std::less<>> extras{};

  // A further variable of the row (empty when the row has no such variable).
  std::string ExtraText(std::string_view name) const;
  int ExtraInt(std::string_view name) const;
  bool ExtraBool(std::string_view name) const;
};

// NewDefaultConfig's part for `key`: each field is "<prefix>TTL", "<prefix>PROPAGATION_TIMEOUT",
// "<prefix>POLLING_INTERVAL" and "<prefix>HTTP_TIMEOUT" (or its "_FILE" twin), read as a decimal
// TTL or whole non-negative seconds; empty, unreadable or invalid values keep the row's default.
// A row with a fallback prefix reads the fallback name only when the main one is empty.
// `key` must be a row of the defaults table: an unknown key is a programming error and aborts.
Settings LoadSettings(std::string_view key);
Settings LoadSettings(const ProviderDefaults& row);

// The text of "<prefix><suffix>", else of "<fallback prefix><suffix>" (for a provider's own
// variables, e.g. credentials read from the environment).
std::string ReadVariable(const ProviderDefaults& row, std::string_view suffix);

// "<key>: invalid TTL, TTL (%d) must be greater than %d" when the row has a minimum above `ttl`;
// a TTL equal to the minimum passes.
core::Status CheckMinTtl(std::string_view key, int ttl);

// NewDNSProviderConfig's answer to a missing Config: "<prefix>the configuration of the DNS
// provider is nil" (prefix such as "bunny: ").
core::Error NilConfigError(std::string_view prefix);

// "<prefix><cause>", the cause kept inspectable: how every error leaves a provider.
core::Error WithPrefix(std::string_view prefix, const core::Error& cause);

// Registers a provider's secret credentials for masking by value (core/secret_values.h), so that
// a service that echoes a request cannot put them into an error text. Empty values are skipped.
void RegisterCredentials(std::initializer_list<std::string_view> secrets);

}  // namespace quillon::dnsprov

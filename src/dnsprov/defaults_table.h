// The common settings of every DNS provider as data: one row per provider key with the prefix of
// its environment variables, its defaults, its minimum TTL and its further variables. A new
// provider adds its row here and reads its settings with LoadSettings(key) (settings.h).
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string_view>

#include "core/time.h"

namespace quillon::dnsprov {

// A provider-specific variable beyond the common four, read by its full name.
struct ExtraVariable {
  enum class Kind { kText, kInt, kBool };
  std::string_view name{};
  Kind kind = Kind::kText;
  std::string_view fallback{};  // the default as text ("" for none, "5", "true", ...)
};

struct ProviderDefaults {
  std::string_view key{};     // provider key of the factory ("aliyun", "cloudflare", ...)
  std::string_view prefix{};  // of "<prefix>TTL" etc.; empty: the settings are not read at all
  // Read when "<prefix><suffix>" is empty (Cloudflare's "CF_" names).
  std::string_view fallback_prefix{};
  int ttl = 0;
  // None: the factory always sets it.
  std::optional<core::Duration> propagation_timeout{};
  core::Duration polling_interval{};
  // None: the provider's vendor client brings its own limits (no settings HTTP client is built).
  std::optional<core::Duration> http_timeout{};
  int min_ttl = 0;  // 0: no minimum
  std::span<const ExtraVariable> extras{};
};

// Every row, in the order of the providers' documentation.
std::span<const ProviderDefaults> ProviderDefaultsTable();

// The row of `key`, or nullptr.
const ProviderDefaults* FindProviderDefaults(std::string_view key);

}  // namespace quillon::dnsprov

/*
 * Builds a provider's settings in layers: its row of the defaults table gives the starting values,
 * and the environment then overrides them. LoadSettings by key finds the row and hands it to the
 * overload taking a row, which reads the variables and builds the HTTP client last. The Extra
 * accessors only interpret what that load stored. The remaining helpers give providers their
 * credentials, TTL check and error texts.
 */
#include "dnsprov/settings.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "acme/env_readers.h"
#include "core/format.h"
#include "core/secret_values.h"

namespace quillon::dnsprov {
namespace {

std::string Name(std::string_view prefix, std::string_view suffix) {
  std::string name(prefix);
  name += suffix;
  return name;
}

// With prefix "A_", fallback prefix "B_" and suffix "TTL" the names are A_TTL, then B_TTL. An
// empty fallback prefix takes the other path, as it would otherwise read the bare name "TTL".
template <typename T>
T Read(const ProviderDefaults& row, std::string_view suffix, T fallback,
       const acme::EnvParser<T>& parse) {
  const std::string main = Name(row.prefix, suffix);
  if (row.fallback_prefix.empty()) return acme::GetOrDefault<T>(main, std::move(fallback), parse);
  const std::string other = Name(row.fallback_prefix, suffix);
  return acme::GetOneWithFallback<T>(main, std::move(fallback), parse, {other});
}

// Brings each kind to text so that one map holds them all. A table fallback that does not parse
// counts as 0 or false. The name is used whole, without the row's prefix.
std::string ReadExtra(const ExtraVariable& extra) {
  using Kind = ExtraVariable::Kind;
  switch (extra.kind) {
    case Kind::kInt:
      return std::to_string(
          acme::GetOrDefaultInt(extra.name, acme::ParseInteger(extra.fallback).value_or(0)));
    case Kind::kBool:
      return acme::GetOrDefaultBool(extra.name, acme::ParseBoolean(extra.fallback).value_or(false))
                 ? "true"
                 : "false";
    case Kind::kText:
      break;
  }
  return acme::GetOrDefaultString(extra.name, std::string(extra.fallback));
}

}  // namespace

std::string Settings::ExtraText(std::string_view name) const {
  const auto it = extras.find(name);
  return it != extras.end() ? it->second : "";
}

int Settings::ExtraInt(std::string_view name) const {
  return acme::ParseInteger(ExtraText(name)).value_or(0);
}

// An exact comparison is enough because ReadExtra stores a boolean as "true" or "false".
bool Settings::ExtraBool(std::string_view name) const { return ExtraText(name) == "true"; }

Settings LoadSettings(std::string_view key) {
  const ProviderDefaults* row = FindProviderDefaults(key);
  if (row == nullptr) {
    std::fprintf(stderr, "dnsprov: no defaults row for provider key %.*s\n",
                 static_cast<int>(key.size()), key.data());
    std::abort();
  }
  return LoadSettings(*row);
}

Settings LoadSettings(const ProviderDefaults& row) {
  Settings settings;
  settings.ttl = row.ttl;
  settings.propagation_timeout = row.propagation_timeout.value_or(core::Duration::zero());
  settings.polling_interval = row.polling_interval;
  settings.http_timeout = row.http_timeout;
  // A row without a prefix keeps its table values here; its extras are still read below.
  if (!row.prefix.empty()) {
    settings.ttl = Read<int>(row, "TTL", settings.ttl, acme::ParseInteger);
    settings.propagation_timeout = Read<core::Duration>(
        row, "PROPAGATION_TIMEOUT", settings.propagation_timeout, acme::ParseSecond);
    settings.polling_interval =
        Read<core::Duration>(row, "POLLING_INTERVAL", settings.polling_interval, acme::ParseSecond);
    // For a row without an HTTP timeout the variable is not read and no client is built.
    if (settings.http_timeout) {
      settings.http_timeout =
          Read<core::Duration>(row, "HTTP_TIMEOUT", *settings.http_timeout, acme::ParseSecond);
    }
  }
  for (const ExtraVariable& extra : row.extras) {
    settings.extras.emplace(std::string(extra.name), ReadExtra(extra));
  }
  // Must follow the override, so that the client gets the effective timeout: a default of 30 s
  // overridden with 60 gives 60000 ms.
  if (settings.http_timeout) {
    net::HttpClientOptions options;
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*settings.http_timeout);
    settings.http_client = std::make_shared<const net::HttpClient>(std::move(options));
  }
  return settings;
}

std::string ReadVariable(const ProviderDefaults& row, std::string_view suffix) {
  const std::string main = Name(row.prefix, suffix);
  if (row.fallback_prefix.empty()) return acme::GetOrFile(main);
  return acme::GetFirstNonEmpty(main, {Name(row.fallback_prefix, suffix)});
}

core::Status CheckMinTtl(std::string_view key, int ttl) {
  const ProviderDefaults* row = FindProviderDefaults(key);
  // An unknown key or a minimum of 0 means no limit. With a minimum of 600, 600 passes and 599
  // fails.
  if (row == nullptr || row->min_ttl == 0 || ttl >= row->min_ttl) return {};
  return core::Fail(
      core::Sprintf("%s: invalid TTL, TTL (%d) must be greater than %d", key, ttl, row->min_ttl));
}

core::Error NilConfigError(std::string_view prefix) {
  return core::Error(core::Sprintf("%sthe configuration of the DNS provider is nil", prefix));
}

core::Error WithPrefix(std::string_view prefix, const core::Error& cause) {
  return core::Error::Wrap(core::Sprintf("%s%s", prefix, cause.Message()), cause);
}

void RegisterCredentials(std::initializer_list<std::string_view> secrets) {
  for (const std::string_view secret : secrets) {
    if (!secret.empty()) core::RegisterSecret(secret);
  }
}

}  // namespace quillon::dnsprov

/*
 * Publishes and removes a challenge record with one Spaceship API call each. Present and CleanUp
 * both derive the record from their arguments, let PlaceInZone split its name into zone and
 * relative name, and pass the result to the client. Nothing is remembered between the two calls,
 * so CleanUp does not depend on the provider object that ran Present.
 */
#include "dnsprov/spaceship.h"

#include <string_view>

#include "acme/dns01_record.h"
#include "core/format.h"
#include "dnsprov/zone_placement.h"

namespace quillon::dnsprov::spaceship {
namespace {

constexpr std::string_view kPrefix = "spaceship: ";

}  // namespace

Config NewDefaultConfig() { return {.settings = LoadSettings("spaceship")}; }

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  // Comes before the check below, so that a lone key or secret is registered for masking even when
  // the configuration is refused.
  RegisterCredentials({config->api_key, config->api_secret});
  if (config->api_key.empty() || config->api_secret.empty()) {
    return core::Fail(std::string(kPrefix) + "credentials missing");
  }
  Client client(config->api_key, config->api_secret, config->settings.http_client);
  return std::make_shared<DNSProvider>(*config, std::move(client));
}

core::Status DNSProvider::Present(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto info = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!info) return core::Fail(WithPrefix(kPrefix, info.error()));
  // PlaceInZone receives the prefix itself, so its error is returned as it is; wrapping it here as
  // well could repeat the prefix.
  auto placement = PlaceInZone(kPrefix, domain, info->effective_fqdn);
  if (!placement) return core::Fail(placement.error());
  const Record record{.type = info->type,
                      .name = placement->name,
                      .value = info->value,
                      .ttl = config_.settings.ttl};
  if (auto added = client_.AddRecords(placement->zone, {record}); !added) {
    return core::Fail(core::Errorf("%sadd record: %w", kPrefix, added.error()));
  }
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string&,
                                  const std::string& key_auth) {
  const acme::ChallengeInfo info = acme::GetChallengeInfo(domain, key_auth);
  auto placement = PlaceInZone(kPrefix, domain, info.effective_fqdn);
  if (!placement) return core::Fail(placement.error());
  // The service finds the record by its content, so type, name and value are all sent, and the
  // value is computed again from key_auth.
  const Record record{.type = "TXT", .name = placement->name, .value = info.value, .ttl = 0};
  if (auto deleted = client_.DeleteRecords(placement->zone, {record}); !deleted) {
    return core::Fail(core::Errorf("%sdelete record: %w", kPrefix, deleted.error()));
  }
  return {};
}

}  // namespace quillon::dnsprov::spaceship

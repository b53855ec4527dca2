/*
 * Publishes and withdraws a TXT record whose ID links the two steps. Present finds the zone,
 * splits the name, adds the record and books the returned ID under the token; CleanUp finds the
 * zone again and looks that ID up. The book is a member of the provider, so both calls must reach
 * the same object with the same token.
 */
#include "dnsprov/westcn.h"

#include <string_view>

#include "acme/dns01_lookup.h"
#include "acme/dns01_record.h"
#include "core/format.h"
#include "dnsprov/record_value.h"

namespace quillon::dnsprov::westcn {
namespace {

constexpr std::string_view kPrefix = "westcn: ";

// The zone of `fqdn` without its trailing dot.
core::Result<std::string> ZoneOf(const std::string& domain, const std::string& fqdn) {
  auto zone = acme::FindZoneByFqdn(fqdn);
  if (!zone) {
    return core::Fail(
        core::Errorf("%scould not find zone for domain %q: %w", kPrefix, domain, zone.error()));
  }
  return UnFqdn(*zone);
}

}  // namespace

Config NewDefaultConfig() { return {.settings = LoadSettings("westcn")}; }

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  // Registered before the checks below, so even a config that is then refused for lack of a user
  // name has its password registered.
  RegisterCredentials({config->password});
  if (config->username.empty() || config->password.empty()) {
    return core::Fail(std::string(kPrefix) + "credentials missing");
  }
  Client client(config->username, config->password, config->settings.http_client);
  return std::make_shared<DNSProvider>(*config, std::move(client));
}

core::Status DNSProvider::Present(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  const acme::ChallengeInfo info = acme::GetChallengeInfo(domain, key_auth);
  auto zone = ZoneOf(domain, info.effective_fqdn);
  if (!zone) return core::Fail(zone.error());
  auto host = acme::ExtractSubDomain(info.effective_fqdn, *zone);
  if (!host) return core::Fail(WithPrefix(kPrefix, host.error()));
  auto id = client_.AddRecord(*zone, *host, "TXT", info.value, config_.settings.ttl);
  if (!id) return core::Fail(core::Errorf("%sadd record: %w", kPrefix, id.error()));
  book_.Put(token, std::move(*id));
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  const acme::ChallengeInfo info = acme::GetChallengeInfo(domain, key_auth);
  auto zone = ZoneOf(domain, info.effective_fqdn);
  if (!zone) return core::Fail(zone.error());
  // The zone is looked up first, so a failed lookup is reported even for a token that was never
  // booked.
  const auto id = book_.Get(token);
  if (!id) {
    return core::Fail(
        core::Sprintf("%sunknown record ID for '%s' '%s'", kPrefix, info.effective_fqdn, token));
  }
  if (auto deleted = client_.DeleteRecord(*zone, *id); !deleted) {
    return core::Fail(core::Errorf("%sdelete record: %w", kPrefix, deleted.error()));
  }
  // Dropped only after the deletion succeeded, so a failed clean-up keeps the ID and can be
  // repeated.
  book_.Remove(token);
  return {};
}

}  // namespace quillon::dnsprov::westcn

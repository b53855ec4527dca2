/*
 * Creates a DNS-01 record at Cloudflare and later deletes it by the ID the service gave it.
 * Present resolves the zone ID, creates the record and books its ID under the token; CleanUp needs
 * that booking, so it works only after a successful Present on the same provider with the same
 * token. Both go through ZoneIdOf, which finds the zone name by DNS lookup and then its ID through
 * the API. The IDs found are kept in a map that a shared mutex guards.
 */
#include "dnsprov/cloudflare.h"

#include <mutex>
#include <string_view>

#include "acme/dns01_lookup.h"
#include "acme/dns01_record.h"
#include "acme/log.h"
#include "core/format.h"
#include "dnsprov/record_value.h"

namespace quillon::dnsprov::cloudflare {
namespace {

constexpr std::string_view kPrefix = "cloudflare: ";

}  // namespace

Config NewDefaultConfig() { return {.settings = LoadSettings("cloudflare")}; }

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  RegisterCredentials({config->auth_key, config->auth_token});
  if (auto ttl = CheckMinTtl("cloudflare", config->settings.ttl); !ttl) {
    return core::Fail(ttl.error());
  }
  // Client::New judges the credentials, so a missing or half-given pair surfaces here and not at
  // the first request.
  auto client = Client::New({config->auth_email, config->auth_key, config->auth_token},
                            config->settings.http_client);
  if (!client) return core::Fail(WithPrefix(kPrefix, client.error()));
  return std::make_shared<DNSProvider>(*config, std::move(*client));
}

core::Status DNSProvider::Present(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto info = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!info) return core::Fail(WithPrefix(kPrefix, info.error()));
  auto zone_id = ZoneIdOf(domain, info->effective_fqdn);
  if (!zone_id) return core::Fail(zone_id.error());

  // The API gets the name without its trailing dot. The id stays empty and is therefore left out
  // of the request body.
  const Record record{.name = UnFqdn(info->effective_fqdn),
                      .ttl = config_.settings.ttl,
                      .type = info->type,
                      .content = RecordValue(*info, ValueForm::kDoubleQuoted)};
  // Proof: the envelope's success and the created record's id (booked for the clean-up).
  auto created = client_.CreateDnsRecord(*zone_id, record);
  if (!created) {
    return core::Fail(core::Errorf("%sfailed to create record: %w", kPrefix, created.error()));
  }
  // Checked before booking: with an empty ID, CleanUp would build a DELETE path that names no
  // record.
  if (created->id.empty()) {
    return core::Fail(
        core::Sprintf("%sfailed to create record: the answer names no record ID", kPrefix));
  }
  book_.Put(token, created->id);
  acme::LogInfo(core::Sprintf("cloudflare: new record for %s, ID %s", domain, created->id));
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  // The standard record only names the zone; the record itself is found by its booked ID.
  const acme::ChallengeInfo info = acme::GetChallengeInfo(domain, key_auth);
  auto zone_id = ZoneIdOf(domain, info.effective_fqdn);
  if (!zone_id) return core::Fail(zone_id.error());
  // Proof of the deletion: the envelope's success and result; a failure is only logged.
  const auto record_id = book_.Get(token);
  // Nothing is booked when Present failed or never ran for this token, or when an earlier CleanUp
  // already removed the entry.
  if (!record_id) {
    return core::Fail(core::Sprintf("%sunknown record ID for '%s'", kPrefix, info.effective_fqdn));
  }
  if (auto deleted = client_.DeleteDnsRecord(*zone_id, *record_id); !deleted) {
    acme::LogPlain(core::Sprintf("cloudflare: failed to delete TXT record: %v", deleted.error()));
  }
  // The booking goes even when the deletion failed, so another CleanUp for this token ends with
  // the unknown-ID error and does not try the deletion again.
  book_.Remove(token);
  return {};
}

core::Result<std::string> DNSProvider::ZoneIdOf(const std::string& domain,
                                                const std::string& fqdn) {
  auto zone = acme::FindZoneByFqdn(fqdn);
  if (!zone) {
    return core::Fail(
        core::Errorf("%scould not find zone for domain %q: %w", kPrefix, domain, zone.error()));
  }
  // The zone name keeps its trailing dot here, since that form is the key of the ID map.
  auto id = ZoneIdByName(*zone);
  if (!id) {
    return core::Fail(core::Errorf("%sfailed to find zone %s: %w", kPrefix, *zone, id.error()));
  }
  return id;
}

core::Result<std::string> DNSProvider::ZoneIdByName(const std::string& zone) {
  {
    // The inner scope releases the shared lock before the request below. Other threads are not
    // held up by the network, and this thread must not still hold the shared lock when it takes
    // the exclusive one.
    std::shared_lock lock(zones_mutex_);
    if (const auto it = zone_ids_.find(zone); it != zone_ids_.end()) return it->second;
  }
  auto zones = client_.ListZonesByName(UnFqdn(zone));
  if (!zones) return core::Fail(zones.error());
  if (zones->empty()) return core::Fail("zone could not be found");
  // The first entry is used only when it is the sole one; picking one of several could put the
  // record into the wrong zone.
  if (zones->size() > 1) return core::Fail("ambiguous zone name; an account ID might help");
  // Proof of the zone: its id; an empty one would put every later path on the zones collection.
  if (zones->front().id.empty())
    return core::Fail("zone could not be found: the answer names no ID");
  // Two threads that both missed the map may both ask the service; the later write then just
  // replaces the earlier entry. Failures are not stored, so the next call asks again.
  std::unique_lock lock(zones_mutex_);
  zone_ids_[zone] = zones->front().id;
  return zones->front().id;
}

}  // namespace quillon::dnsprov::cloudflare

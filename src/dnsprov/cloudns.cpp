/*
 * Publishes a DNS-01 record at ClouDNS and removes it again. Present and CleanUp both start with
 * TargetOf, which works out the record, its zone and the host within the zone, so no state has to
 * survive between them. Present then adds the record and waits until the service reports its name
 * servers as synced, while CleanUp lists the records of that host and type and deletes those that
 * hold the challenge value.
 */
#include "dnsprov/cloudns.h"

#include <string_view>

#include "acme/dns01_lookup.h"
#include "acme/dns01_record.h"
#include "acme/log.h"
#include "acme/wait.h"
#include "core/format.h"
#include "core/progress.h"
#include "dnsprov/record_value.h"
#include "dnsprov/value_match.h"

namespace quillon::dnsprov::cloudns {
namespace {

constexpr std::string_view kPrefix = "ClouDNS: ";

}  // namespace

Config NewDefaultConfig() { return {.settings = LoadSettings("cloudns")}; }

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  RegisterCredentials({config->auth_password});
  // The credentials are judged by Client::New; its error gets the provider's prefix here.
  auto client = Client::New(config->auth_id, config->auth_password, config->settings.http_client);
  if (!client) return core::Fail(WithPrefix(kPrefix, client.error()));
  return std::make_shared<DNSProvider>(*config, std::move(*client));
}

// Returns its errors without the "ClouDNS: " prefix; Present and CleanUp add it, so adding it here
// as well would print it twice.
core::Result<DNSProvider::Target> DNSProvider::TargetOf(const std::string& domain,
                                                        const std::string& token,
                                                        const std::string& key_auth) const {
  auto info = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!info) return core::Fail(info.error());
  auto found = acme::FindZoneByFqdn(info->effective_fqdn);
  if (!found) return core::Fail(core::Errorf("could not find zone: %w", found.error()));
  // The DNS lookup yields "example.com." but the API calls and the comparison below use
  // "example.com".
  const std::string zone = UnFqdn(*found);
  auto described = client_.GetZoneInfo(zone);
  if (!described) return core::Fail(described.error());
  // The answer must name the very zone that was asked for. An answer with another or an empty name
  // is taken as the zone not being in the account, even though the request itself succeeded.
  if (described->name != zone) {
    return core::Fail(
        core::Sprintf("zone %s not found for authFQDN %s", zone, info->effective_fqdn));
  }
  auto host = acme::ExtractSubDomain(info->effective_fqdn, zone);
  if (!host) return core::Fail(host.error());
  // The challenge info is moved last, since the host was derived from its effective_fqdn.
  return Target{zone, std::move(*host), std::move(*info)};
}

core::Status DNSProvider::Present(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto target = TargetOf(domain, token, key_auth);
  if (!target) return core::Fail(WithPrefix(kPrefix, target.error()));
  if (auto added = client_.AddRecord(target->zone, target->host, target->record.value,
                                     config_.settings.ttl, target->record.type);
      !added) {
    return core::Fail(WithPrefix(kPrefix, added.error()));
  }
  // The record already exists at this point. If the wait fails, Present returns an error but
  // leaves the record in place, and CleanUp can still find it because it looks by host, type and
  // value.
  if (auto synced = WaitForNameservers(domain, target->zone); !synced) {
    return core::Fail(WithPrefix(kPrefix, synced.error()));
  }
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto target = TargetOf(domain, token, key_auth);
  if (!target) return core::Fail(WithPrefix(kPrefix, target.error()));
  // The request already names host and type; the loop compares both again, so the deletion does
  // not depend on how the service filters.
  auto records = client_.ListRecords(target->zone, target->host, target->record.type);
  if (!records) return core::Fail(WithPrefix(kPrefix, records.error()));
  for (const Record& record : *records) {
    // Only our value: the user's records of that host and type stay.
    if (record.host != target->host || record.type != target->record.type ||
        !IsRecordValue(record.record, target->record)) {
      continue;
    }
    // The loop goes on after a deletion, so duplicates with the same value go too. The first
    // failed deletion ends it and leaves the remaining ones.
    if (auto removed = client_.DeleteRecord(target->zone, record.id); !removed) {
      return core::Fail(WithPrefix(kPrefix, removed.error()));
    }
  }
  // Finding no matching record is also a success, so CleanUp can be repeated.
  return {};
}

// The record counts only once every name server of the zone has it; the service tells.
core::Status DNSProvider::WaitForNameservers(const std::string& domain,
                                             const std::string& zone) const {
  // Needs a name to live until the function returns; an unnamed temporary would be destroyed
  // before the polling starts.
  const core::progress::Wait wait("the ClouDNS name servers of " + zone + " to sync",
                                  config_.settings.propagation_timeout);
  // Polls with the configured interval and timeout. The function below asks for the sync status
  // once per call and logs it, for example "Sync 3/4 complete".
  return acme::For(
      core::Sprintf("nameserver sync on %s", domain), config_.settings.propagation_timeout,
      config_.settings.polling_interval, [&]() -> core::Result<bool> {
        auto progress = client_.GetUpdateStatus(zone);
        if (!progress) return core::Fail(progress.error());
        acme::LogInfo(
            core::Sprintf("[%s] Sync %d/%d complete", domain, progress->updated, progress->total));
        if (!progress->Complete()) {
          // An incomplete sync is returned as an error with a text, not as a plain false, in the
          // same way as a failed status request.
          return core::Fail(core::Sprintf("nameserver sync on %s not complete", domain));
        }
        return true;
      });
}

}  // namespace quillon::dnsprov::cloudns

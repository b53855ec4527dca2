/*
 * Adds and removes ACME challenge records through a NameSilo client. Both operations first split
 * the challenge name into a zone and a name inside it, then work on that zone. No record id is
 * remembered after adding, so CleanUp lists the zone and picks the record by type, value and host.
 */
#include "dnsprov/namesilo.h"

#include <string_view>

#include "acme/dns01_record.h"
#include "core/format.h"
#include "dnsprov/record_value.h"
#include "dnsprov/zone_placement.h"

namespace quillon::dnsprov::namesilo {
namespace {

constexpr std::string_view kPrefix = "namesilo: ";

}  // namespace

Config NewDefaultConfig() { return {.settings = LoadSettings("namesilo")}; }

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  RegisterCredentials({config->api_key});
  // Both limits are allowed values. This check comes before the one for the key, so a
  // configuration wrong in both reports the TTL.
  if (config->settings.ttl < kMinTtl || config->settings.ttl > kMaxTtl) {
    return core::Fail(core::Sprintf("%sTTL should be in [%d, %d]", kPrefix, kMinTtl, kMaxTtl));
  }
  if (config->api_key.empty()) return core::Fail(std::string(kPrefix) + "credentials missing");
  return std::make_shared<DNSProvider>(*config, Client(config->api_key));
}

core::Status DNSProvider::Present(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto info = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!info) return core::Fail(WithPrefix(kPrefix, info.error()));
  auto placement = PlaceInZone(kPrefix, domain, info->effective_fqdn);
  // PlaceInZone was given the prefix, so its error is passed on without adding it again.
  if (!placement) return core::Fail(placement.error());
  if (auto added = client_.AddRecord(placement->zone, info->type, placement->name, info->value,
                                     config_.settings.ttl);
      !added) {
    return core::Fail(core::Errorf("%sfailed to add record %w", kPrefix, added.error()));
  }
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string&,
                                  const std::string& key_auth) {
  const acme::ChallengeInfo info = acme::GetChallengeInfo(domain, key_auth);
  auto placement = PlaceInZone(kPrefix, domain, info.effective_fqdn);
  if (!placement) return core::Fail(placement.error());
  auto records = client_.ListRecords(placement->zone);
  if (!records) return core::Fail(WithPrefix(kPrefix, records.error()));
  // NameSilo lists hosts by their full name; a relative one is taken as well.
  const std::string full_name = UnFqdn(info.effective_fqdn);
  // Type, value and host must all agree. The value matters because a domain and its wildcard are
  // validated at the same name with different values, so two TXT records can stand side by side
  // there. For zone "example.com", both "_acme-challenge" and "_acme-challenge.example.com" are
  // accepted as host.
  for (const ResourceRecord& record : *records) {
    if (record.type != "TXT" || record.value != info.value ||
        (record.host != placement->name && record.host != full_name)) {
      continue;
    }
    if (auto deleted = client_.DeleteRecord(placement->zone, record.id); !deleted) {
      return core::Fail(WithPrefix(kPrefix, deleted.error()));
    }
    // One call deletes at most one record: the first match ends the search, and further identical
    // ones stay.
    return {};
  }
  // Finding nothing is an error here, so a second CleanUp after a successful one fails once the
  // record is gone from the list.
  return core::Fail(core::Sprintf("%sno %s record to delete for %s (%s)", kPrefix, "TXT",
                                  info.effective_fqdn, info.value));
}

}  // namespace quillon::dnsprov::namesilo

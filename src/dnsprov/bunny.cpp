/*
 * Publishes and removes a DNS-01 TXT record through the Bunny API. Present and CleanUp both
 * compute the record from the domain and key authorization, then let TargetOf list the account's
 * zones and pick the one that holds the name. The provider remembers nothing between the two
 * calls: CleanUp finds the record again by type, name and value among the records that came with
 * the zone list.
 */
#include "dnsprov/bunny.h"

#include <string_view>

#include "acme/dns01_record.h"
#include "acme/idna.h"
#include "core/ascii.h"
#include "core/format.h"
#include "dnsprov/public_suffix.h"
#include "dnsprov/record_value.h"

namespace quillon::dnsprov::bunny {
namespace {

constexpr std::string_view kPrefix = "bunny: ";

// The zone's name as Bunny lists it, or its Punycode form, is `name`.
bool ZoneIs(const Zone& zone, std::string_view name) {
  if (core::EqualFold(UnFqdn(zone.domain), name)) return true;
  // An internationalized zone may be listed in Unicode while the name looked for is in Punycode:
  // "bücher.example" converts to "xn--bcher-kva.example". A name that cannot be converted counts
  // as no match, not as an error.
  auto ascii = acme::ToAsciiDomain(UnFqdn(zone.domain));
  return ascii && core::EqualFold(*ascii, name);
}

}  // namespace

struct DNSProvider::Target {
  // Carries the zone's records too, so CleanUp can search them without another request.
  Zone zone;
  std::string name;  // relative to the zone
};

Config NewDefaultConfig() { return {.settings = LoadSettings("bunny")}; }

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  RegisterCredentials({config->api_key});
  if (config->api_key.empty()) return core::Fail(std::string(kPrefix) + "credentials missing");
  if (auto ttl = CheckMinTtl("bunny", config->settings.ttl); !ttl) return core::Fail(ttl.error());
  return std::make_shared<DNSProvider>(*config,
                                       Client(config->api_key, config->settings.http_client));
}

core::Result<DNSProvider::Target> DNSProvider::TargetOf(const std::string& fqdn) const {
  auto zones = client_.ListZones();
  if (!zones) return core::Fail(WithPrefix(kPrefix, zones.error()));
  // The candidates form the outer loop, so their order decides between nested zones, not the order
  // of the service's list. With example.com and dev.example.com both in the account,
  // _acme-challenge.dev.example.com goes into dev.example.com under the name _acme-challenge.
  for (const std::string& candidate : NamesAbovePublicSuffix(fqdn)) {
    for (Zone& zone : *zones) {
      if (!ZoneIs(zone, candidate)) continue;
      auto name = RecordNameInZone(fqdn, zone.domain);
      if (!name) return core::Fail(WithPrefix(kPrefix, name.error()));
      // The zone can be moved out because the list is local and the search ends here; the name had
      // to be derived from zone.domain first.
      return Target{std::move(zone), std::move(*name)};
    }
  }
  return core::Fail(WithPrefix(
      kPrefix, core::Error(core::Sprintf("could not find DNSZone domain=%s", UnFqdn(fqdn)))));
}

core::Status DNSProvider::Present(const std::string& domain, const std::string&,
                                  const std::string& key_auth) {
  const acme::ChallengeInfo info = acme::GetChallengeInfo(domain, key_auth);
  auto target = TargetOf(info.effective_fqdn);
  if (!target) return core::Fail(target.error());
  const Record record{
      .type = kTypeTxt, .name = target->name, .value = info.value, .ttl = config_.settings.ttl};
  if (auto added = client_.AddRecord(target->zone.id, record); !added) {
    return core::Fail(core::Errorf("%sfailed to add TXT record: fqdn=%s, zoneID=%d: %w", kPrefix,
                                   info.effective_fqdn, target->zone.id, added.error()));
  }
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string&,
                                  const std::string& key_auth) {
  const acme::ChallengeInfo info = acme::GetChallengeInfo(domain, key_auth);
  auto target = TargetOf(info.effective_fqdn);
  if (!target) return core::Fail(target.error());
  for (const Record& record : target->zone.records) {
    if (record.type != kTypeTxt || record.name != target->name || record.value != info.value) {
      continue;
    }
    if (auto deleted = client_.DeleteRecord(target->zone.id, record.id); !deleted) {
      return core::Fail(core::Errorf("%sfailed to delete TXT record: id=%d, name=%s: %w", kPrefix,
                                     record.id, record.name, deleted.error()));
    }
    return {};
  }
  // No listed record matched all three fields. That is a failure, so a CleanUp with nothing to
  // delete does not report success.
  return core::Fail(core::Sprintf("%scould not find TXT record zone=%d, subdomain=%s", kPrefix,
                                  target->zone.id, target->name));
}

}  // namespace quillon::dnsprov::bunny

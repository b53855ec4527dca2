/*
 * Adds the challenge value as a TXT record and deletes it again, both under the numeric ID that
 * the service gives a domain. Present and CleanUp first compute the challenge info and then call
 * TargetOf, which places the name in its zone and looks up that zone's ID in the account's
 * listing. CleanUp searches the domain's records for the one to delete, since Present keeps no
 * record ID. Both derive the value from the same domain and key authorization, which is why
 * CleanUp can recognise it.
 */
#include "dnsprov/rainyun.h"

#include <string_view>

#include "acme/dns01_record.h"
#include "core/format.h"
#include "dnsprov/record_value.h"
#include "dnsprov/zone_placement.h"

namespace quillon::dnsprov::rainyun {
namespace {

constexpr std::string_view kPrefix = "rainyun: ";

}  // namespace

Config NewDefaultConfig() { return {.settings = LoadSettings("rainyun")}; }

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  RegisterCredentials({config->api_key});
  // Checked here so that a missing key fails when the provider is made and not at the first
  // request.
  if (config->api_key.empty()) return core::Fail(std::string(kPrefix) + "credentials missing");
  return std::make_shared<DNSProvider>(*config,
                                       Client(config->api_key, config->settings.http_client));
}

core::Result<DNSProvider::Target> DNSProvider::TargetOf(const std::string& domain,
                                                        const acme::ChallengeInfo& info) const {
  // The zone's name is what the listing is searched for, so it has to come first. A name that
  // cannot be placed fails before the account's domains are listed.
  auto placement = PlaceInZone(kPrefix, domain, info.effective_fqdn);
  if (!placement) return core::Fail(placement.error());
  auto domains = client_.ListDomains();
  if (!domains) return core::Fail(core::Errorf("%sfind domain ID: %w", kPrefix, domains.error()));
  for (const Domain& listed : *domains) {
    // The listed name must equal the zone exactly. The function returns at the first match, so the
    // host name can be moved out of the placement.
    if (listed.domain == placement->zone) return Target{listed.id, std::move(placement->name)};
  }
  // Shares its wording with a failed listing; the cause at the end tells them apart, as in
  // "rainyun: find domain ID: domain not found: example.com".
  return core::Fail(
      core::Errorf("%sfind domain ID: %w", kPrefix,
                   core::Error(core::Sprintf("domain not found: %s", placement->zone))));
}

core::Status DNSProvider::Present(const std::string& domain, const std::string&,
                                  const std::string& key_auth) {
  const acme::ChallengeInfo info = acme::GetChallengeInfo(domain, key_auth);
  auto target = TargetOf(domain, info);
  if (!target) return core::Fail(target.error());
  // No record ID is set, as there is none yet; CleanUp reads it from the listing later.
  const Record record{.host = target->host,
                      .level = 10,
                      .line = "DEFAULT",
                      .ttl = config_.settings.ttl,
                      .type = "TXT",
                      .value = info.value};
  if (auto added = client_.AddRecord(target->domain_id, record); !added) {
    return core::Fail(core::Errorf("%sadd record: %w", kPrefix, added.error()));
  }
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string&,
                                  const std::string& key_auth) {
  const acme::ChallengeInfo info = acme::GetChallengeInfo(domain, key_auth);
  auto target = TargetOf(domain, info);
  if (!target) return core::Fail(target.error());
  auto records = client_.ListRecords(target->domain_id);
  if (!records) return core::Fail(core::Errorf("%slist records: %w", kPrefix, records.error()));
  const std::string fqdn = UnFqdn(info.effective_fqdn);
  for (const Record& record : *records) {
    if (!fqdn.starts_with(record.host) || record.value != info.value) continue;
    if (auto deleted = client_.DeleteRecord(target->domain_id, record.record_id); !deleted) {
      return core::Fail(core::Errorf("%sdelete record: %w", kPrefix, deleted.error()));
    }
    // The first deletion ends the cleanup, and the remaining records are not looked at.
    return {};
  }
  // Reached when no record matched, an empty listing included. This is reported as a failure and
  // not as a cleanup already done.
  return core::Fail(
      core::Sprintf("%srecord not found: domainID=%d, fqdn=%s", kPrefix, target->domain_id, fqdn));
}

}  // namespace quillon::dnsprov::rainyun

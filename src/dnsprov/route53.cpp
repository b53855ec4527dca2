/*
 * Publishes and removes challenge records in Route 53 by rewriting whole record sets. Present and
 * CleanUp follow the same path: compute the record, find the hosted zone, read the set that is
 * there now, then send one change built from it. Reading first matters because an UPSERT replaces
 * the set, and values left out of it would be lost. Change can then wait until Route 53 reports
 * the change as synced. NewDNSProviderConfig settles keys, region and role beforehand, so the
 * provider starts with a ready client.
 */
#include "dnsprov/route53.h"

#include <algorithm>

#include "acme/dns01_lookup.h"
#include "acme/wait.h"
#include "cloud/aws/client.h"
#include "cloud/aws/credentials.h"
#include "cloud/aws/endpoints.h"
#include "cloud/aws/sts.h"
#include "core/ascii.h"
#include "core/format.h"
#include "core/progress.h"
#include "dnsprov/record_value.h"

namespace quillon::dnsprov::route53 {
namespace {

constexpr std::string_view kPrefix = "route53: ";
constexpr char kComment[] = "Managed by Vela";

core::Error Prefixed(const core::Error& cause) { return WithPrefix(kPrefix, cause); }

// The signing keys: the configuration's, else the default chain's; through STS when a role is
// to be assumed.
core::Result<std::shared_ptr<cloud::aws::CredentialProvider>> Credentials(
    const Config& config, const std::string& region) {
  cloud::aws::Credentials keys{config.access_key_id, config.secret_access_key, ""};
  // Testing the key ID alone is enough, because NewDNSProviderConfig has already refused a
  // configuration with just one of the two keys.
  if (keys.access_key_id.empty()) {
    auto chain = cloud::aws::DefaultChainCredentials();
    if (!chain) return core::Fail(core::Errorf("credentials missing: %w", chain.error()));
    keys = std::move(*chain);
  }
  std::shared_ptr<cloud::aws::CredentialProvider> provider =
      std::make_shared<cloud::aws::StaticCredentials>(std::move(keys));
  if (config.assume_role_arn.empty()) return provider;
  // The keys found above sign the STS calls, and the provider returned below supplies the assumed
  // role's credentials in their place.
  auto sts = cloud::aws::Client::New({.endpoint = cloud::aws::StsEndpoint(region),
                                      .service = "sts",
                                      .credentials = provider,
                                      .max_attempts = config.max_retries,
                                      .http = config.settings.http_client});
  if (!sts) return core::Fail(core::Errorf("client build: %w", sts.error()));
  return std::make_shared<cloud::aws::AssumeRoleCredentials>(
      std::move(*sts), config.assume_role_arn, config.external_id);
}

}  // namespace

// Sets neither the access keys nor the region. Where they are empty, NewDNSProviderConfig falls
// back to the default credential chain and the default region.
Config NewDefaultConfig() {
  Config config{.settings = LoadSettings("aws")};
  const Settings& s = config.settings;
  config.hosted_zone_id = s.ExtraText("AWS_HOSTED_ZONE_ID");
  config.max_retries = s.ExtraInt("AWS_MAX_RETRIES");
  config.assume_role_arn = s.ExtraText("AWS_ASSUME_ROLE_ARN");
  config.external_id = s.ExtraText("AWS_EXTERNAL_ID");
  config.private_zone = s.ExtraBool("AWS_PRIVATE_ZONE");
  config.wait_for_record_sets_changed = s.ExtraBool("AWS_WAIT_FOR_RECORD_SETS_CHANGED");
  return config;
}

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) {
    return core::Fail(
        core::Sprintf("%sthe configuration of the Route53 DNS provider is nil", kPrefix));
  }
  RegisterCredentials({config->access_key_id, config->secret_access_key});
  // True when exactly one of the two is empty. Both empty is allowed and selects the default
  // chain.
  if (config->access_key_id.empty() != config->secret_access_key.empty()) {
    return core::Fail(
        core::Sprintf("%sAccessKeyID and SecretAccessKey must be supplied together", kPrefix));
  }
  const std::string region = config->region.empty() ? cloud::aws::DefaultRegion() : config->region;
  // Checked before the region goes into the STS and Route 53 endpoints.
  if (auto checked = cloud::aws::CheckRegion(region); !checked) {
    return core::Fail(Prefixed(checked.error()));
  }
  auto credentials = Credentials(*config, region);
  if (!credentials) return core::Fail(Prefixed(credentials.error()));
  auto client = cloud::aws::Client::New({.endpoint = cloud::aws::Route53Endpoint(region),
                                         .service = "route53",
                                         .credentials = std::move(*credentials),
                                         .max_attempts = config->max_retries,
                                         .http = config->settings.http_client});
  if (!client) return core::Fail(core::Errorf("%sclient build: %w", kPrefix, client.error()));
  return std::make_shared<DNSProvider>(*config, cloud::aws::Route53(std::move(*client)));
}

// Adds the challenge value to whatever the set already holds. Certificates for a domain and its
// wildcard use the same challenge name, so two values may have to stand side by side: with "a"
// present and "b" new, the UPSERT carries both.
core::Status DNSProvider::Present(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto record = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!record) return core::Fail(Prefixed(record.error()));
  auto zone_id = HostedZoneId(record->effective_fqdn);
  if (!zone_id) {
    return core::Fail(
        core::Errorf("%sfailed to determine hosted zone ID: %w", kPrefix, zone_id.error()));
  }
  auto existing = ExistingSet(*zone_id, *record);
  if (!existing) return core::Fail(Prefixed(existing.error()));

  // The set is written with the configured TTL, even if the existing one had another.
  cloud::aws::ResourceRecordSet set{record->effective_fqdn, record->type, config_.settings.ttl, {}};
  if (*existing) set.values = (*existing)->values;
  const std::string value = RecordValue(*record, ValueForm::kDoubleQuoted);
  // Keeps a repeated Present from listing the value twice; the UPSERT is still sent, so the call
  // also confirms the set.
  if (std::find(set.values.begin(), set.values.end(), value) == set.values.end()) {
    set.values.push_back(value);
  }
  return Change(*zone_id, "UPSERT", set);
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto record = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!record) return core::Fail(Prefixed(record.error()));
  auto zone_id = HostedZoneId(record->effective_fqdn);
  if (!zone_id) {
    return core::Fail(
        core::Errorf("failed to determine Route 53 hosted zone ID: %w", zone_id.error()));
  }
  auto existing = ExistingSet(*zone_id, *record);
  if (!existing) return core::Fail(Prefixed(existing.error()));
  // No set of this name and type means there is nothing to remove, which counts as success.
  if (!*existing) return {};

  // Compared in its quoted form whatever the type: what Present wrote into a TXT set.
  const std::string ours = "\"" + record->value + "\"";
  cloud::aws::ResourceRecordSet kept{
      record->effective_fqdn, record->type, config_.settings.ttl, {}};
  // For a TXT set holding "a" and "b" with "a" ours, `kept` is "b" and an UPSERT writes it back.
  // If "a" was the only value, `kept` stays empty and the whole set is deleted, since a set cannot
  // exist without values.
  for (const std::string& value : (*existing)->values) {
    if (value != ours) kept.values.push_back(value);
  }
  if (!kept.values.empty()) return Change(*zone_id, "UPSERT", kept);
  // A DELETE must name the set exactly as Route 53 holds it, its TTL included.
  cloud::aws::ResourceRecordSet gone = kept;
  gone.ttl = (*existing)->ttl;
  gone.values = (*existing)->values;
  return Change(*zone_id, "DELETE", gone);
}

// A configured zone ID wins and skips both lookups. Otherwise the zone's name is found from the
// FQDN and matched against the account's hosted zones.
core::Result<std::string> DNSProvider::HostedZoneId(const std::string& fqdn) const {
  if (!config_.hosted_zone_id.empty()) return cloud::aws::ShortId(config_.hosted_zone_id);
  auto zone = acme::FindZoneByFqdn(fqdn);
  if (!zone) {
    return core::Fail(core::Errorf("could not find zone for FQDN %q: %w", fqdn, zone.error()));
  }
  auto zones = client_.ListHostedZonesByName(UnFqdn(*zone));
  if (!zones) return core::Fail(zones.error());
  for (const cloud::aws::HostedZone& hosted : *zones) {
    // The listing starts at the requested name but can go on to later ones, so the name is checked
    // again. The private flag must match too, because a public and a private zone may share one
    // name.
    if (core::EqualFold(hosted.name, *zone) && hosted.private_zone == config_.private_zone) {
      return hosted.id;
    }
  }
  return core::Fail(core::Sprintf("zone %s not found for domain %s", *zone, fqdn));
}

// Has three outcomes: a failed Result when the listing fails, an empty optional when no set
// matches, and the set itself. Callers therefore test `existing` first and `*existing` second.
core::Result<std::optional<cloud::aws::ResourceRecordSet>> DNSProvider::ExistingSet(
    const std::string& zone_id, const acme::ChallengeInfo& record) const {
  auto sets = client_.ListResourceRecordSets(zone_id, record.effective_fqdn, "TXT");
  if (!sets) return core::Fail(sets.error());
  // Only the set of the record's own type: a TXT set at the name of a custom CNAME record is
  // none of its business.
  for (cloud::aws::ResourceRecordSet& set : *sets) {
    // The listing treats name and type as a starting point, not a filter, so sets that sort after
    // the wanted one can appear in it.
    if (core::EqualFold(set.name, record.effective_fqdn) && set.type == record.type) {
      return std::optional(std::move(set));
    }
  }
  return std::optional<cloud::aws::ResourceRecordSet>();
}

// Sends one change and, if configured, waits for it to sync. Its errors already carry the prefix,
// so callers return them as they are.
core::Status DNSProvider::Change(const std::string& zone_id, const std::string& action,
                                 const cloud::aws::ResourceRecordSet& set) const {
  auto change = client_.ChangeResourceRecordSets(zone_id, kComment, action, set);
  if (!change) {
    return core::Fail(core::Errorf("%sfailed to change record set: %w", kPrefix, change.error()));
  }
  if (!config_.wait_for_record_sets_changed) return {};
  return WaitForInsync(change->id, set.name);
}

core::Status DNSProvider::WaitForInsync(const std::string& change_id,
                                        const std::string& name) const {
  // A named object, so that it lives until the function returns; a temporary would be destroyed
  // before the polling starts.
  const core::progress::Wait wait("the Route 53 change of " + acme::ShownName(name) + " to sync",
                                  config_.settings.propagation_timeout);
  auto synced = acme::For(
      "change " + change_id + " to be INSYNC", config_.settings.propagation_timeout,
      config_.settings.polling_interval, [&]() -> core::Result<bool> {
        auto change = client_.GetChange(change_id);
        if (!change) {
          // A failed status query is marked permanent to end the polling, while a status other
          // than INSYNC is a plain failure that leads to another try until the propagation
          // timeout.
          return core::Fail(
              acme::Permanent(core::Errorf("failed to query change status: %w", change.error())));
        }
        if (change->status == "INSYNC") return true;
        return core::Fail(core::Sprintf("unable to retrieve change: ID=%s, status=%s", change_id,
                                        change->status));
      });
  if (!synced) return core::Fail(Prefixed(synced.error()));
  return {};
}

}  // namespace quillon::dnsprov::route53

/*
 * Publishes and removes the DNS-01 record through Tencent Cloud's EdgeOne API. Present and CleanUp
 * both ask HostedZone for the site's ID, which matches the zone found in DNS against the account's
 * list of sites. Present books the new record's ID under the token, and CleanUp deletes by it, so
 * the two must run on the same provider object in that order. Only the record ID is booked; the
 * zone ID is looked up afresh each time.
 */
#include "dnsprov/edgeone.h"

#include <string_view>

#include "acme/dns01_lookup.h"
#include "acme/dns01_record.h"
#include "acme/idna.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "dnsprov/record_value.h"

namespace quillon::dnsprov::edgeone {
namespace {

constexpr std::string_view kPrefix = "edgeone: ";
constexpr char kService[] = "teo";
constexpr char kApiVersion[] = "2022-09-01";

// "edgeone: <context><cause>", the cause kept inspectable.
core::Error Prefixed(std::string_view context, const core::Error& cause) {
  // Contexts stack up from the inside: a failed zone lookup in Present reads "edgeone: failed to
  // get hosted zone: could not find zone: " followed by the cause.
  return WithPrefix(kPrefix, core::Errorf("%s%w", context, cause));
}

}  // namespace

Config NewDefaultConfig() { return {.settings = LoadSettings("edgeone")}; }

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  // Done before the checks and the client, so both values are registered before any later error is
  // built.
  RegisterCredentials({config->secret_id, config->secret_key});
  if (config->secret_id.empty() || config->secret_key.empty()) {
    return core::Fail(core::Sprintf("%scredentials missing", kPrefix));
  }
  auto client = cloud::tencent::Client::New({.endpoint = cloud::tencent::TeoEndpoint(),
                                             .service = kService,
                                             .version = kApiVersion,
                                             .region = config->region,
                                             .language = "zh-CN",
                                             .secret_id = config->secret_id,
                                             .secret_key = config->secret_key,
                                             .http = config->settings.http_client});
  // The empty context leaves just the provider prefix before the client's own error.
  if (!client) return core::Fail(Prefixed("", client.error()));
  return std::make_shared<DNSProvider>(*config, std::move(*client));
}

core::Status DNSProvider::Present(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto record = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!record) return core::Fail(Prefixed("", record.error()));
  // Uses the effective name from the custom-aware record, so the zone is that of the name actually
  // written.
  auto zone_id = HostedZone(record->effective_fqdn);
  if (!zone_id) return core::Fail(Prefixed("failed to get hosted zone: ", zone_id.error()));
  // EdgeOne takes the full name, not one relative to the site.
  auto name = acme::ToAsciiDomain(UnFqdn(record->effective_fqdn));
  if (!name) return core::Fail(Prefixed("fail to convert punycode: ", name.error()));

  // Proof: the RecordId of the new record (checked below).
  auto created = client_.Call("CreateDnsRecord", {{"ZoneId", *zone_id},
                                                  {"Name", *name},
                                                  {"Type", record->type},
                                                  {"Content", record->value},
                                                  {"TTL", config_.settings.ttl}});
  if (!created) return core::Fail(Prefixed("API call failed: ", created.error()));
  // Without the ID the record could never be removed again: say so now, not at clean-up.
  const std::string id = core::JsonText(*created, "RecordId");
  if (id.empty()) {
    return core::Fail(core::Sprintf("%sAPI call failed: CreateDnsRecord: no RecordId in %s",
                                    kPrefix, core::AnswerExcerpt(core::ToJson(*created))));
  }
  // Reached only with a non-empty ID, so CleanUp never sends a blank one.
  book_.Put(token, id);
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  // Only the zone is needed from the record, so the standard one serves for custom tokens too.
  const acme::ChallengeInfo record = acme::GetChallengeInfo(domain, key_auth);
  // Looked up before HostedZone, so an unknown token fails without any API request.
  const auto id = book_.Get(token);
  if (!id) {
    return core::Fail(
        core::Sprintf("%sunknown record ID for '%s'", kPrefix, record.effective_fqdn));
  }
  auto zone_id = HostedZone(record.effective_fqdn);
  if (!zone_id) return core::Fail(Prefixed("failed to get hosted zone: ", zone_id.error()));

  // Proof: a Response with its RequestId and no Error (the client checks both).
  auto deleted = client_.Call("DeleteDnsRecords",
                              {{"ZoneId", *zone_id}, {"RecordIds", core::Json::array({*id})}});
  if (!deleted) return core::Fail(Prefixed("delete record failed: ", deleted.error()));
  // Dropped only once the delete has succeeded; after a failed lookup or call the booking remains
  // and CleanUp can be tried again.
  book_.Remove(token);
  return {};
}

// Gets the ID in two steps: DNS gives the zone that holds the name, then the account's sites are
// searched for that zone. Its errors carry no provider prefix because both callers add it through
// Prefixed.
core::Result<std::string> DNSProvider::HostedZone(const std::string& fqdn) const {
  auto zone = acme::FindZoneByFqdn(fqdn);
  if (!zone) return core::Fail(core::Errorf("could not find zone: %w", zone.error()));
  // No filter is sent, so the search below runs over the collected rows of the whole listing.
  auto rows = client_.CallPages("DescribeZones", core::Json::object(), "/Zones", "/TotalCount");
  if (!rows) return core::Fail(core::Errorf("API call failed: %w", rows.error()));

  const std::string wanted = UnFqdn(*zone);
  std::string zone_id;
  for (const core::Json& row : *rows) {
    // Rows that are not objects are skipped before a field is read. The name must match exactly: a
    // site for a parent or child of the zone does not count.
    if (row.is_object() && core::JsonText(row, "ZoneName") == wanted) {
      zone_id = core::JsonText(row, "ZoneId");  // the last match wins
    }
  }
  // Covers both an account without the site and a matching row whose ZoneId is empty, so callers
  // always receive a usable, non-empty ID.
  if (zone_id.empty()) {
    return core::Fail(core::Sprintf("zone %s not found for domain %s", *zone, fqdn));
  }
  return zone_id;
}

}  // namespace quillon::dnsprov::edgeone

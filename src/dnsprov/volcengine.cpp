/*
 * Creates and deletes challenge records through the Volcengine DNS API, remembering each new
 * record's ID. Present finds the zone, creates the record and stores its ID in book_ under the
 * challenge token. CleanUp deletes by that ID alone, so it works only after a successful Present
 * with the same token. FindZone asks the service itself which zone holds a name, going from the
 * full name up towards the top-level domain.
 */
#include "dnsprov/volcengine.h"

#include "acme/dns01_lookup.h"
#include "acme/dns01_record.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "dnsprov/record_value.h"

namespace quillon::dnsprov::volcengine {
namespace {

constexpr std::string_view kPrefix = "volcengine: ";
constexpr char kService[] = "dns";
constexpr char kApiVersion[] = "2018-08-01";

core::Error Prefixed(const core::Error& cause) { return WithPrefix(kPrefix, cause); }

// Accepts a number or decimal text, so 42 and "42" both give 42. A missing member, another type or
// text without leading digits gives 0, which FindZone treats as no ID.
int64_t Integer(const core::Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) return std::strtoll(it->get<std::string>().c_str(), nullptr, 10);
  return 0;
}

// The record ID as text (the service writes a text; a number is read as well).
std::string IdText(const core::Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it != object.end() && it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return core::JsonText(object, key);
}

}  // namespace

Config NewDefaultConfig() {
  Config config{.settings = LoadSettings("volcengine")};
  // Extras are stored under their full variable names, so the lookups include "VOLC_".
  config.region = config.settings.ExtraText("VOLC_REGION");
  config.host = config.settings.ExtraText("VOLC_HOST");
  // The default host is filled in only here; a Config built by hand reaches the client with the
  // host it was given.
  if (config.host.empty()) config.host = cloud::volcengine::kDefaultHost;
  config.scheme = config.settings.ExtraText("VOLC_SCHEME");
  return config;
}

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  // Registers whatever is present before the check, so that a single configured key is masked even
  // when the other is missing.
  RegisterCredentials({config->access_key, config->secret_key});
  if (config->access_key.empty() || config->secret_key.empty()) {
    return core::Fail(core::Sprintf("%smissing credentials", kPrefix));
  }
  auto client = cloud::volcengine::Client::New({.scheme = config->scheme,
                                                .host = config->host,
                                                .region = config->region,
                                                .service = kService,
                                                .version = kApiVersion,
                                                .access_key_id = config->access_key,
                                                .secret_access_key = config->secret_key,
                                                .headers = {{"Accept", "application/json"}},
                                                .http = config->settings.http_client});
  if (!client) return core::Fail(Prefixed(client.error()));
  return std::make_shared<DNSProvider>(*config, std::move(*client));
}

core::Status DNSProvider::Present(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto record = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!record) return core::Fail(Prefixed(record.error()));
  auto zone = FindZone(record->effective_fqdn);
  if (!zone) return core::Fail(core::Errorf("%sget zone ID: %w", kPrefix, zone.error()));
  auto host = acme::ExtractSubDomain(record->effective_fqdn, zone->name);
  if (!host) return core::Fail(Prefixed(host.error()));

  // Proof: the RecordID of the new record in Result; without it nothing may be booked.
  auto created = client_.Call("CreateRecord", {{"ZID", zone->zid},
                                               {"Host", *host},
                                               {"Type", record->type},
                                               {"Value", record->value},
                                               {"TTL", config_.settings.ttl}});
  if (!created) return core::Fail(core::Errorf("%screate record: %w", kPrefix, created.error()));
  std::string id = IdText(*created, "RecordID");
  // CleanUp has nothing but this ID to delete by, so an answer without one is a failure even
  // though the call itself went through.
  if (id.empty()) {
    return core::Fail(core::Sprintf("%screate record: CreateRecord: no RecordID in %s", kPrefix,
                                    core::AnswerExcerpt(core::ToJson(*created))));
  }
  // Booked last, once the ID is known to be non-empty, so a failed Present adds no entry.
  book_.Put(token, std::move(id));
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  const auto id = book_.Get(token);
  if (!id) {
    // Computed only to name the record in the error text; the deletion itself does not use it.
    const acme::ChallengeInfo record = acme::GetChallengeInfo(domain, key_auth);
    return core::Fail(
        core::Sprintf("%sunknown record ID for '%s' '%s'", kPrefix, record.effective_fqdn, token));
  }
  // Proof: the envelope's ResponseMetadata without an error (the client checks it).
  auto deleted = client_.Call("DeleteRecord", {{"RecordID", *id}});
  if (!deleted) return core::Fail(core::Errorf("%sdelete record: %w", kPrefix, deleted.error()));
  // The entry goes only after the service has accepted the deletion. After a failed call it stays,
  // and CleanUp can be repeated with the same token.
  book_.Remove(token);
  return {};
}

core::Result<Zone> DNSProvider::FindZone(const std::string& fqdn) const {
  std::string_view name = fqdn;
  // Drops the final dot, which would otherwise leave an empty last label. The view points into
  // fqdn, so shortening it copies nothing.
  if (name.ends_with('.')) name.remove_suffix(1);
  while (!name.empty()) {
    auto listed = client_.Call("ListZones", {{"Key", std::string(name)}, {"SearchMode", "exact"}});
    if (!listed) return core::Fail(core::Errorf("list zones: %w", listed.error()));
    // Proof of the listing: its Total; without it a missing zone and a lie look alike.
    if (!listed->contains("Total")) {
      return core::Fail(core::Sprintf("list zones: ListZones: no Total in %s",
                                      core::AnswerExcerpt(core::ToJson(*listed))));
    }
    const int64_t total = Integer(*listed, "Total");
    // Several zones under one exact name leave no way to choose, so this is an error and not a
    // reason to try the parent.
    if (total > 1) return core::Fail(core::Sprintf("too many zone for %s", name));
    const auto zones = listed->find("Zones");
    if (total == 1 && zones != listed->end() && zones->is_array() && !zones->empty() &&
        zones->front().is_object()) {
      Zone zone{Integer(zones->front(), "ZID"), core::JsonText(zones->front(), "ZoneName")};
      // Both values are needed by Present: the ID to address the zone, the name to cut the host
      // from the FQDN.
      if (zone.zid == 0 || zone.name.empty()) {
        return core::Fail("list zones: ListZones: a zone without ZID or ZoneName");
      }
      return zone;
    }
    // Removes the leftmost label together with its dot. A name without a dot was the last
    // candidate, so the loop ends and the zone counts as not found.
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  return core::Fail(core::Sprintf("zone no found for fqdn: %s", fqdn));
}

}  // namespace quillon::dnsprov::volcengine

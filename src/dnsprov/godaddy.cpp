/*
 * Adds or removes one challenge value in a GoDaddy record set that can only be replaced or deleted
 * as a whole. TargetOf does the shared first half: it works out the record, places it in its zone
 * and reads the current set. Present writes that set back with the new record appended, while
 * CleanUp writes it back without our value or deletes it. The set is read afresh each time, so no
 * record list is kept between calls.
 */
#include "dnsprov/godaddy.h"

#include <string_view>

#include "acme/dns01_record.h"
#include "core/format.h"
#include "dnsprov/zone_placement.h"

namespace quillon::dnsprov::godaddy {
namespace {

constexpr std::string_view kPrefix = "godaddy: ";

// The records worth keeping: GoDaddy lists empty placeholders that it refuses on a write.
std::vector<DNSRecord> WithData(std::vector<DNSRecord> records, std::string_view except_value) {
  // With an empty `except_value` both tests mean the same, so only the placeholders go. From "",
  // "a" and "b", excluding "b" leaves "a".
  std::erase_if(records, [&](const DNSRecord& record) {
    return record.data.empty() || record.data == except_value;
  });
  return records;
}

}  // namespace

// The record's name and type inside its zone, the value, and the records of that name and type
// the service holds now.
struct DNSProvider::Target {
  acme::ChallengeInfo info;
  std::string zone;  // without trailing dot
  std::string name;  // relative to the zone
  std::vector<DNSRecord> records;
};

Config NewDefaultConfig() { return {.settings = LoadSettings("godaddy")}; }

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  RegisterCredentials({config->api_key, config->api_secret});
  if (config->api_key.empty() || config->api_secret.empty()) {
    return core::Fail(std::string(kPrefix) + "credentials missing");
  }
  // Rejects a TTL under the provider's minimum here, before a client exists or a request is made.
  if (auto ttl = CheckMinTtl("godaddy", config->settings.ttl); !ttl) return core::Fail(ttl.error());
  Client client(config->api_key, config->api_secret, config->settings.http_client);
  return std::make_shared<DNSProvider>(*config, std::move(client));
}

core::Result<DNSProvider::Target> DNSProvider::TargetOf(const std::string& domain,
                                                        const std::string& token,
                                                        const std::string& key_auth,
                                                        std::string_view get_failure) const {
  // The record type comes from this result, so the code below passes `info->type` along rather
  // than assuming TXT.
  auto info = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!info) return core::Fail(WithPrefix(kPrefix, info.error()));
  auto placement = PlaceInZone(kPrefix, domain, info->effective_fqdn);
  if (!placement) return core::Fail(placement.error());
  auto existing = client_.GetRecords(placement->zone, info->type, placement->name);
  if (!existing) {
    // The caller's format must take prefix, type and cause in this order, the last as %w.
    return core::Fail(core::Errorf(get_failure, kPrefix, info->type, existing.error()));
  }
  // Placeholders are filtered out here, so both callers start from records that can be written
  // back.
  return Target{std::move(*info), std::move(placement->zone), std::move(placement->name),
                WithData(std::move(*existing), {})};
}

core::Status DNSProvider::Present(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto target = TargetOf(domain, token, key_auth, "%sfailed to get %s records: %w");
  if (!target) return core::Fail(target.error());
  const std::string& type = target->info.type;
  // Only the list is moved out; `type` still refers into `target`, which must outlive the calls
  // below.
  std::vector<DNSRecord> records = std::move(target->records);
  records.push_back({.type = type,
                     .name = target->name,
                     .data = target->info.value,
                     .ttl = config_.settings.ttl});
  // Sends the complete set: if "a" was there, the body holds "a" and then our value. Leaving "a"
  // out would remove it.
  if (auto put = client_.UpdateTxtRecords(records, target->zone, type, target->name); !put) {
    return core::Fail(core::Errorf("%sfailed to add %s record: %w", kPrefix, type, put.error()));
  }
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto target = TargetOf(domain, token, key_auth, "%sfailed to get all %s records: %w");
  if (!target) return core::Fail(target.error());
  const std::string& type = target->info.type;
  // Matches by value, so every record with our value goes, and those of other challenges at the
  // same name stay.
  const std::vector<DNSRecord> rest = WithData(std::move(target->records), target->info.value);
  // With "a" and our value present, "a" is written back; with our value alone nothing is left to
  // write, and the set is deleted instead.
  if (!rest.empty()) {
    if (auto put = client_.UpdateTxtRecords(rest, target->zone, type, target->name); !put) {
      return core::Fail(
          core::Errorf("%sfailed to remove %s record: %w", kPrefix, type, put.error()));
    }
    return {};
  }
  if (auto deleted = client_.DeleteTxtRecords(target->zone, type, target->name); !deleted) {
    return core::Fail(
        core::Errorf("%sfailed to delete %s record: %w", kPrefix, type, deleted.error()));
  }
  return {};
}

}  // namespace quillon::dnsprov::godaddy

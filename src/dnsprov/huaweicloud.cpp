/*
 * Puts a DNS-01 challenge value into a Huawei Cloud public zone and takes it out again, sharing
 * the record set with the other values it may hold. Present finds the zone, merges the value into
 * a matching set or creates one, books the set's ID under the token, then polls until the set is
 * no longer pending. CleanUp finds the zone again, reads the booked ID and removes just that
 * value, so it fails when nothing is booked for the token. Changes to an existing set are read
 * first and sent back whole. Config checks and client construction come before any of this.
 */
#include "dnsprov/huaweicloud.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "acme/dns01_lookup.h"
#include "acme/dns01_record.h"
#include "acme/wait.h"
#include "cloud/huawei/regions.h"
#include "core/format.h"
#include "core/progress.h"
#include "core/secret_values.h"
#include "dnsprov/record_value.h"

namespace quillon::dnsprov::huaweicloud {
namespace {

constexpr std::string_view kPrefix = "huaweicloud: ";
// Goes on newly created sets only; an update sends back the description the set already had.
constexpr char kDescription[] = "Added record for ACME dns-01 challenge using vela client";
constexpr int kPageSize = 500;  // the largest page the listings serve

core::Error Prefixed(const core::Error& cause) { return WithPrefix(kPrefix, cause); }

std::string RecordSetsPath(std::string_view zone_id) {
  return core::Sprintf("/v2/zones/%s/recordsets", zone_id);
}

std::string RecordSetPath(std::string_view zone_id, std::string_view set_id) {
  return core::Sprintf("/v2/zones/%s/recordsets/%s", zone_id, set_id);
}

// A member read leniently: a missing or mistyped member gives `fallback`.
template <typename T>
T Member(const core::Json& object, const char* key, T fallback) {
  // The conversion is all or nothing: in a list, one element of the wrong type discards the whole
  // list in favour of `fallback`. Since a fallback looks like a real value, callers test the
  // members they depend on, such as an empty ID, after the call.
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  try {
    return it->get<T>();
  } catch (const core::Json::exception&) {
    return fallback;
  }
}

}  // namespace

// Credentials and region stay empty here, so the caller has to fill them before
// NewDNSProviderConfig accepts the config.
Config NewDefaultConfig() { return {.settings = LoadSettings("huaweicloud")}; }

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  RegisterCredentials({config->access_key_id, config->secret_access_key});
  if (config->access_key_id.empty() || config->secret_access_key.empty() ||
      config->region.empty()) {
    return core::Fail(core::Sprintf("%scredentials missing", kPrefix));
  }
  // The endpoint below is derived from the region, so an unknown one must stop here, before a
  // client is built for it.
  if (auto region = cloud::huawei::CheckRegion(cloud::huawei::DnsRegions(), config->region);
      !region) {
    return core::Fail(core::Errorf("%ssafe region: %w", kPrefix, region.error()));
  }
  auto client = cloud::huawei::Client::New({.endpoint = cloud::huawei::DnsEndpoint(config->region),
                                            .access_key = config->access_key_id,
                                            .secret_key = config->secret_access_key,
                                            .http = config->settings.http_client});
  if (!client) return core::Fail(core::Errorf("%sclient build: %w", kPrefix, client.error()));
  // The provider holds its own copy of the config, so later changes to the caller's object do not
  // reach it.
  return std::make_shared<DNSProvider>(*config, std::move(*client));
}

core::Status DNSProvider::Present(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto record = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!record) return core::Fail(Prefixed(record.error()));
  auto zone_id = ZoneId(record->effective_fqdn);
  // Passed on unchanged because ZoneId has already added the prefix; wrapping it again would print
  // "huaweicloud: " twice. AddToRecordSet returns bare errors, hence the wrapping below.
  if (!zone_id) return core::Fail(zone_id.error());
  auto set_id = AddToRecordSet(*zone_id, *record);
  if (!set_id) return core::Fail(Prefixed(set_id.error()));
  // Booked before the wait, so that CleanUp removes the set even when the wait gives up.
  book_.Put(token, *set_id);
  return WaitForSync(domain, *zone_id, *set_id);
}

// The value to remove is computed afresh from the arguments, and only the set ID comes from the
// book. All three arguments therefore have to equal those given to Present: another token misses
// the booking, another key_auth gives a value that is not in the set.
core::Status DNSProvider::CleanUp(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  // The record only names the zone; the set itself is found by its booked ID. The record is the
  // one Present wrote: a custom CNAME at "_acme-challenge" would send the standard record's
  // CNAME following to the target's zone, and the set would stay behind.
  auto info = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!info) return core::Fail(Prefixed(info.error()));
  auto zone_id = ZoneId(info->effective_fqdn);
  if (!zone_id) return core::Fail(zone_id.error());
  const auto set_id = book_.Get(token);
  if (!set_id) {
    return core::Fail(
        core::Sprintf("%sunknown record ID for '%s' '%s'", kPrefix, info->effective_fqdn, token));
  }
  if (auto removed = RemoveFromRecordSet(*zone_id, *set_id, *info); !removed) {
    return core::Fail(core::Errorf("%sdelete record: %w", kPrefix, removed.error()));
  }
  // Dropped only after the removal succeeded. Every earlier return leaves the booking in place, so
  // a repeated CleanUp can still find the set.
  book_.Remove(token);
  return {};
}

// Reads the set, filters out our value and then picks one of three endings. Records [A, ours]
// leave [A] and are written back with PUT; [ours] leaves nothing and the set is deleted; [A] alone
// is unchanged and counts as success without a write.
core::Status DNSProvider::RemoveFromRecordSet(const std::string& zone_id, const std::string& set_id,
                                              const acme::ChallengeInfo& record) const {
  // Only our value goes: the set may hold the user's own values or another challenge's.
  // Proof of the set: its records list; without it nothing is known about our value.
  auto shown = client_.Call({.operation = "ShowRecordSet", .path = RecordSetPath(zone_id, set_id)});
  if (!shown) return core::Fail(shown.error());
  // The comparison below is on exact text, so this form must stay the same as the one
  // AddToRecordSet writes; otherwise our value would never match and would remain published.
  const std::string value = RecordValue(record, ValueForm::kQuotedWithEscapes);
  // This has to precede the lenient read: Member would turn a missing list into an empty one, both
  // sizes would be 0, and the removal would be reported as done.
  if (!shown->contains("records") || !shown->at("records").is_array()) {
    return core::Fail(core::Sprintf("ShowRecordSet: invalid response: no records in %s",
                                    core::AnswerExcerpt(core::ToJson(*shown))));
  }
  const auto records = Member<std::vector<std::string>>(*shown, "records", {});
  std::vector<std::string> kept;
  std::copy_if(records.begin(), records.end(), std::back_inserter(kept),
               [&](const std::string& held) { return held != value; });
  // Equal sizes mean that the filter dropped nothing. When the value occurs more than once, all
  // its copies are dropped together.
  if (kept.size() == records.size()) return {};  // not (or no longer) there

  // Delete and update prove their work by a 2xx answer of the service (the client checks it).
  if (kept.empty()) {
    auto deleted = client_.Call({.operation = "DeleteRecordSet",
                                 .method = "DELETE",
                                 .path = RecordSetPath(zone_id, set_id)});
    if (!deleted) return core::Fail(deleted.error());
    return {};
  }
  // Name, description, type and TTL are carried over from the set just read, so that removing one
  // value does not alter the rest. The fallbacks apply only to members the answer lacks or
  // mistypes.
  const core::Json body = {{"name", Member<std::string>(*shown, "name", record.effective_fqdn)},
                           {"description", Member<std::string>(*shown, "description", "")},
                           {"type", Member<std::string>(*shown, "type", record.type)},
                           {"ttl", Member<int64_t>(*shown, "ttl", config_.settings.ttl)},
                           {"records", kept}};
  auto updated = client_.Call({.operation = "UpdateRecordSet",
                               .method = "PUT",
                               .path = RecordSetPath(zone_id, set_id),
                               .body = body});
  if (!updated) return core::Fail(updated.error());
  return {};
}

// Works in two steps: the zone's name is looked up from `fqdn`, then the account's listing is
// searched for that name to get the ID. A zone that exists in DNS but not in this account ends as
// "not found".
core::Result<std::string> DNSProvider::ZoneId(const std::string& fqdn) const {
  auto zone = acme::FindZoneByFqdn(fqdn);
  if (!zone) {
    return core::Fail(
        core::Errorf("%scould not find zone for domain %q: %w", kPrefix, fqdn, zone.error()));
  }
  // The filter keeps private zones out of the search, since one of them may bear the same name as
  // the public zone.
  auto zones = ListAll("ListPublicZones", "/v2/zones", "zones", {{"type", "public"}});
  if (!zones) return core::Fail(Prefixed(zones.error()));
  for (const core::Json& row : *zones) {
    // The match is on exact text, including case and any trailing dot, and the first matching row
    // decides.
    if (Member<std::string>(row, "name", "") != *zone) continue;
    // Proof: the zone's id; an empty one would send every later call to the wrong path.
    std::string id = Member<std::string>(row, "id", "");
    if (id.empty()) return core::Fail(core::Sprintf("%szone %q has no id", kPrefix, *zone));
    return id;
  }
  return core::Fail(core::Sprintf("%szone %q not found", kPrefix, *zone));
}

// Collects the pages into one vector. With 1200 rows and full pages, the offsets are 0, 500 and
// 1000; the third page brings 200 rows, the count reaches the total of 1200 and the loop ends. One
// failed page fails the whole listing, so callers never work on part of it.
core::Result<std::vector<core::Json>> DNSProvider::ListAll(const std::string& operation,
                                                           const std::string& path,
                                                           const std::string& key,
                                                           const cloud::Params& filters) const {
  std::vector<core::Json> rows;
  for (;;) {
    cloud::Params query = filters;
    query.emplace_back("limit", std::to_string(kPageSize));
    // The offset counts the rows really received, not pages times the page size, so a page shorter
    // than the limit leaves no gap.
    query.emplace_back("offset", std::to_string(rows.size()));
    auto page = client_.Call({.operation = operation, .path = path, .query = query});
    if (!page) return core::Fail(page.error());
    // Proof of the listing: its rows under `key`; an answer without them is no empty list.
    if (!page->contains(key) || !page->at(key).is_array()) {
      return core::Fail(core::Sprintf("%s: invalid response: no %s in %s", operation, key,
                                      core::AnswerExcerpt(core::ToJson(*page))));
    }
    const auto page_rows = Member<std::vector<core::Json>>(*page, key.c_str(), {});
    rows.insert(rows.end(), page_rows.begin(), page_rows.end());
    const auto metadata = Member<core::Json>(*page, "metadata", core::Json::object());
    // Without a readable total this is 0, which any row count satisfies, so the walk ends after
    // the current page.
    const auto total = Member<std::size_t>(metadata, "total_count", 0);
    // An empty page ends the walk as well, rather than asking for the same offset again.
    if (page_rows.empty() || rows.size() >= total) return rows;
  }
}

core::Result<std::string> DNSProvider::AddToRecordSet(const std::string& zone_id,
                                                      const acme::ChallengeInfo& record) const {
  // The query narrows by name only. Sets of other types at that name can still come back, so the
  // loop checks type and exact name itself.
  auto sets = ListAll("ListRecordSetsByZone", RecordSetsPath(zone_id), "recordsets",
                      {{"name", record.effective_fqdn}});
  if (!sets) return core::Fail(sets.error());
  // Points into `sets`, which must stay alive and unmodified for as long as `existing` is used.
  const core::Json* existing = nullptr;
  for (const core::Json& set : *sets) {
    if (Member<std::string>(set, "type", "") == record.type &&
        Member<std::string>(set, "name", "") == record.effective_fqdn) {
      existing = &set;  // the last match is the set
    }
  }

  const std::string value = RecordValue(record, ValueForm::kQuotedWithEscapes);
  if (existing != nullptr) {
    // The existing values are kept and ours is appended, because the update sends the complete
    // list. A domain and its wildcard share one challenge name: the first value gives ["a"], the
    // second makes it ["a", "b"], and both can be validated.
    auto records = Member<std::vector<std::string>>(*existing, "records", {});
    records.push_back(value);
    const std::string set_id = Member<std::string>(*existing, "id", "");
    // Without this check the update path would end in "/recordsets/" and address no particular
    // set.
    if (set_id.empty()) return core::Fail("ListRecordSetsByZone: a record set without id");
    const core::Json body = {{"name", Member<std::string>(*existing, "name", "")},
                             {"description", Member<std::string>(*existing, "description", "")},
                             {"type", Member<std::string>(*existing, "type", "")},
                             {"ttl", Member<int64_t>(*existing, "ttl", config_.settings.ttl)},
                             {"records", records}};
    auto updated = client_.Call({.operation = "UpdateRecordSet",
                                 .method = "PUT",
                                 .path = RecordSetPath(zone_id, set_id),
                                 .body = body});
    if (!updated) return core::Fail(updated.error());
    return set_id;
  }

  const core::Json body = {{"name", record.effective_fqdn},
                           {"description", kDescription},
                           {"type", record.type},
                           {"ttl", config_.settings.ttl},
                           {"records", core::Json::array({value})}};
  // Proof: the id of the new set (checked below); it is booked for the clean-up.
  auto created = client_.Call({.operation = "CreateRecordSet",
                               .method = "POST",
                               .path = RecordSetsPath(zone_id),
                               .body = body});
  if (!created) return core::Fail(created.error());
  std::string set_id = Member<std::string>(*created, "id", "");
  if (set_id.empty()) return core::Fail("CreateRecordSet: the answer names no record set ID");
  return set_id;
}

core::Status DNSProvider::WaitForSync(const std::string& domain, const std::string& zone_id,
                                      const std::string& set_id) const {
  // Needs a name: an unnamed temporary would be destroyed at the end of this statement, before the
  // polling starts.
  const core::progress::Wait wait("the Huawei Cloud record set of " + domain + " to sync",
                                  config_.settings.propagation_timeout);
  auto synced = acme::For("record set sync on " + domain, config_.settings.propagation_timeout,
                          config_.settings.polling_interval, [&]() -> core::Result<bool> {
                            auto shown = client_.Call({.operation = "ShowRecordSet",
                                                       .path = RecordSetPath(zone_id, set_id)});
                            // A failed call leaves the lambda the same way as a pending status, as
                            // a failed result that carries its reason.
                            if (!shown)
                              return core::Fail(core::Errorf("show record set: %w", shown.error()));
                            // Proof of the sync: a status that is no longer pending; an answer
                            // without one proves nothing.
                            const std::string status = Member<std::string>(*shown, "status", "");
                            // For example, "PENDING_CREATE" gives the failure "status:
                            // PENDING_CREATE", while "ACTIVE" falls through to true.
                            if (status.empty() || status.starts_with("PENDING_"))
                              return core::Fail(core::Sprintf("status: %s", status));
                            return true;
                          });
  if (!synced) return core::Fail(Prefixed(synced.error()));
  return {};
}

}  // namespace quillon::dnsprov::huaweicloud

/*
 * Publishes and removes DNS-01 challenge values at Constellix, where the values of one name share
 * a single TXT record. Present and CleanUp start alike: TargetOf finds the domain and builds the
 * name and stored value, then RecordAt reads the current record. Depending on what it holds, they
 * create, update or delete it, or do nothing. An update sends a list of values, so it is built
 * from the record just read in order to keep the values of other challenges.
 */
#include "dnsprov/constellix.h"

#include <algorithm>
#include <string_view>

#include "acme/dns01_record.h"
#include "core/format.h"
#include "dnsprov/record_value.h"
#include "dnsprov/zone_placement.h"

namespace quillon::dnsprov::constellix {
namespace {

constexpr std::string_view kPrefix = "constellix: ";

// Compares the text exactly, so the value must be passed in the quoted form kept in Target. The
// disable flag plays no part: a disabled entry is found too.
bool Holds(const std::vector<ValueEntry>& values, std::string_view value) {
  return std::any_of(values.begin(), values.end(),
                     [&](const ValueEntry& entry) { return entry.value == value; });
}

}  // namespace

// The record's domain, its name inside the zone, and the value as the service stores it.
struct DNSProvider::Target {
  Domain domain;
  std::string name;
  std::string value;  // quoted with escapes
};

Config NewDefaultConfig() { return {.settings = LoadSettings("constellix")}; }

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  return NewDNSProviderConfig(config, DefaultRetryPolicy());
}

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config,
                                                                RetryPolicy retry) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  // Both credentials are registered before they are checked, so this also happens when one of them
  // is missing and the call fails.
  RegisterCredentials({config->api_key, config->secret_key});
  if (config->api_key.empty() || config->secret_key.empty()) {
    return core::Fail(std::string(kPrefix) +
                      "incomplete credentials, missing secret key and/or API key");
  }
  Client client(config->api_key, config->secret_key, config->settings.http_client,
                std::move(retry));
  // The provider gets its own copy of the configuration; the caller's object need not outlive this
  // call.
  return std::make_shared<DNSProvider>(*config, std::move(client));
}

core::Result<DNSProvider::Target> DNSProvider::TargetOf(const std::string& domain,
                                                        const std::string& key_auth) const {
  const acme::ChallengeInfo info = acme::GetChallengeInfo(domain, key_auth);
  auto placement = PlaceInZone(kPrefix, domain, info.effective_fqdn);
  if (!placement) return core::Fail(placement.error());
  // The zone name must be known before this lookup, and the lookup supplies the numeric id from
  // which the record paths are built.
  auto found = client_.GetDomainByName(placement->zone);
  if (!found) {
    return core::Fail(
        core::Errorf("%sfailed to get domain (%s): %w", kPrefix, placement->zone, found.error()));
  }
  return Target{*found, std::move(placement->name),
                RecordValue(info, ValueForm::kQuotedWithEscapes)};
}

// The result has two layers that callers must test in order: a failed Result means the lookup went
// wrong, an empty optional inside a good one means that there is no record yet.
core::Result<std::optional<Record>> DNSProvider::RecordAt(const Target& target) const {
  auto records = client_.SearchTxtRecords(target.domain.id, target.name);
  if (!records) {
    return core::Fail(core::Errorf("%sfailed to search TXT records: %w", kPrefix, records.error()));
  }
  // With several records it would be unclear which one to change, so none is picked.
  if (records->size() > 1) return core::Fail(std::string(kPrefix) + "failed to get TXT records");
  if (records->empty()) return std::optional<Record>();
  // Only the id is taken from the search hit; name, TTL and values come from this second read.
  auto record = client_.GetTxtRecord(target.domain.id, records->front().id);
  if (!record) {
    return core::Fail(core::Errorf("%sfailed to get TXT record: %w", kPrefix, record.error()));
  }
  return std::optional<Record>(std::move(*record));
}

core::Status DNSProvider::Present(const std::string& domain, const std::string&,
                                  const std::string& key_auth) {
  auto target = TargetOf(domain, key_auth);
  if (!target) return core::Fail(target.error());
  auto record = RecordAt(*target);
  if (!record) return core::Fail(record.error());
  // The configured TTL is used only when the record is created here.
  if (!*record) {
    const RecordRequest create{.name = target->name,
                               .ttl = config_.settings.ttl,
                               .round_robin = {{.value = target->value}}};
    if (auto created = client_.CreateTxtRecord(target->domain.id, create); !created) {
      return core::Fail(core::Errorf("%sfailed to create TXT record %s: %w", kPrefix, target->name,
                                     created.error()));
    }
    return {};
  }
  const Record& existing = **record;
  // Presenting the same value twice succeeds without a second write.
  if (Holds(existing.value, target->value)) return {};
  // Name and TTL are taken from the existing record, so adding a value leaves the TTL of the
  // shared record alone. A round-robin list of [a] is sent back as [a, b].
  RecordRequest update{
      .name = existing.name, .ttl = existing.ttl, .round_robin = existing.round_robin};
  update.round_robin.push_back({.value = target->value});
  if (auto updated = client_.UpdateTxtRecord(target->domain.id, existing.id, update); !updated) {
    return core::Fail(core::Errorf("%sfailed to update TXT records: %w", kPrefix, updated.error()));
  }
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string&,
                                  const std::string& key_auth) {
  auto target = TargetOf(domain, key_auth);
  if (!target) return core::Fail(target.error());
  auto found = RecordAt(*target);
  if (!found) return core::Fail(found.error());
  // A record that is already gone, or that no longer holds the value, counts as cleaned up.
  if (!*found) return {};
  const Record& record = **found;
  if (!Holds(record.value, target->value)) return {};
  // The value was just found in the list, so a size of one means it is the only entry and the
  // whole record can go.
  if (record.value.size() == 1) {
    if (auto deleted = client_.DeleteTxtRecord(target->domain.id, record.id); !deleted) {
      return core::Fail(
          core::Errorf("%sfailed to delete TXT records: %w", kPrefix, deleted.error()));
    }
    return {};
  }
  // The remaining entries are copied whole, including their disable flags. Removing b from [a, b,
  // c] sends [a, c].
  RecordRequest update{.name = record.name, .ttl = record.ttl, .round_robin = {}};
  for (const ValueEntry& entry : record.value) {
    if (entry.value != target->value) update.round_robin.push_back(entry);
  }
  if (auto updated = client_.UpdateTxtRecord(target->domain.id, record.id, update); !updated) {
    return core::Fail(core::Errorf("%sfailed to remove TXT record: %w", kPrefix, updated.error()));
  }
  return {};
}

}  // namespace quillon::dnsprov::constellix

/*
 * Keeps the challenge value as one answer among others in a single NS1 record. Present and CleanUp
 * both find the zone with ZoneOf, read the record, change its list of answers and send the whole
 * list back, so the answers that were read with it are kept. Present creates the record when the
 * read says 404, and CleanUp deletes it when its last answer goes. Both compute the value from the
 * arguments, so nothing has to be remembered between the two calls.
 */
#include "dnsprov/ns1.h"

#include <algorithm>
#include <string_view>

#include "acme/dns01_lookup.h"
#include "acme/dns01_record.h"
#include "acme/log.h"
#include "core/format.h"
#include "dnsprov/record_value.h"

namespace quillon::dnsprov::ns1 {
namespace {

constexpr std::string_view kPrefix = "ns1: ";

// The status comes from the ApiError payload that the client attaches to a service error. An error
// without that payload counts as some other failure, so Present does not take it for a missing
// record.
bool NotFound(const core::Error& error) {
  const auto* api = error.Find<ApiError>();
  return api != nullptr && api->status == 404;
}

}  // namespace

Config NewDefaultConfig() { return {.settings = LoadSettings("ns1")}; }

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  RegisterCredentials({config->api_key});
  if (config->api_key.empty()) return core::Fail(std::string(kPrefix) + "credentials missing");
  // The config is copied into the provider, so the caller's pointer is not kept after this call.
  return std::make_shared<DNSProvider>(*config,
                                       Client(config->api_key, config->settings.http_client));
}

core::Result<std::string> DNSProvider::ZoneOf(const std::string& fqdn) const {
  auto found = acme::FindZoneByFqdn(fqdn);
  if (!found) return core::Fail(core::Errorf("%scould not find zone: %w", kPrefix, found.error()));
  const std::string zone = UnFqdn(*found);
  // Only the success of this read matters: the name returned is the one found by DNS, without its
  // trailing dot. A zone that cannot be read with this key stops the caller before a record is
  // touched.
  if (auto read = client_.GetZone(zone); !read) {
    return core::Fail(core::Errorf("%sfailed to get zone [authZone: %q, fqdn: %q]: %w", kPrefix,
                                   zone, fqdn, read.error()));
  }
  return zone;
}

core::Status DNSProvider::Present(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto info = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!info) return core::Fail(WithPrefix(kPrefix, info.error()));
  auto zone = ZoneOf(info->effective_fqdn);
  if (!zone) return core::Fail(zone.error());
  const std::string name = UnFqdn(info->effective_fqdn);
  auto record = client_.GetRecord(*zone, name, info->type);
  // Only a 404 leads to a new record. After another failure the record may well exist with answers
  // in it, so that case falls through to the error below.
  if (!record && NotFound(record.error())) {
    acme::LogInfo(core::Sprintf("Create a new record for [zone: %s, fqdn: %s, domain: %s]", *zone,
                                info->effective_fqdn, domain));
    // The configured TTL is used for a new record only; an existing one goes back with the TTL
    // that was read.
    const Record created{.zone = *zone,
                         .domain = name,
                         .type = info->type,
                         .ttl = config_.settings.ttl,
                         .answers = {TextAnswer(info->value)}};
    if (auto sent = client_.CreateRecord(created); !sent) {
      return core::Fail(core::Errorf("%sfailed to create record [zone: %q, fqdn: %q]: %w", kPrefix,
                                     *zone, info->effective_fqdn, sent.error()));
    }
    return {};
  }
  if (!record) {
    return core::Fail(
        core::Errorf("%sfailed to get the existing record: %w", kPrefix, record.error()));
  }
  // The path names the record: the zone, name and type sent back are the ones asked for.
  record->zone = *zone;
  record->domain = name;
  record->type = info->type;
  // A domain and its wildcard have their challenges at the same name, so the record may already
  // hold one value when the second arrives. Appending keeps both: [A] is sent back as [A, B].
  record->answers.push_back(TextAnswer(info->value));
  acme::LogInfo(core::Sprintf("Update an existing record for [zone: %s, fqdn: %s, domain: %s]",
                              *zone, info->effective_fqdn, domain));
  if (auto sent = client_.UpdateRecord(*record); !sent) {
    return core::Fail(core::Errorf("%sfailed to update record [zone: %q, fqdn: %q]: %w", kPrefix,
                                   *zone, info->effective_fqdn, sent.error()));
  }
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string&,
                                  const std::string& key_auth) {
  const acme::ChallengeInfo info = acme::GetChallengeInfo(domain, key_auth);
  auto zone = ZoneOf(info.effective_fqdn);
  if (!zone) return core::Fail(zone.error());
  const std::string name = UnFqdn(info.effective_fqdn);
  // Shared by the three cases in which our answer could not be taken out: no such record, no such
  // answer in it, and a failed delete. Other read failures and a failed update have their own
  // messages.
  const auto delete_failure = [&](const core::Error& cause) {
    return core::Fail(core::Errorf("%sfailed to delete record [zone: %q, domain: %q]: %w", kPrefix,
                                   *zone, name, cause));
  };
  auto record = client_.GetRecord(*zone, name, "TXT");
  // A record that is already gone is reported as a failure, not as a finished cleanup.
  if (!record && NotFound(record.error())) return delete_failure(record.error());
  if (!record) {
    return core::Fail(
        core::Errorf("%sfailed to get the existing record: %w", kPrefix, record.error()));
  }
  record->zone = *zone;
  record->domain = name;
  record->type = "TXT";
  const core::Json ours = TextAnswer(info.value);
  const std::size_t before = record->answers.size();
  // Compares the "answer" field alone, because a stored answer may carry further fields that a
  // fresh TextAnswer lacks. With the value "abc", an entry {"answer":["abc"],"meta":{}} still
  // matches, and every equal entry is removed at once.
  std::erase_if(record->answers, [&](const core::Json& answer) {
    const auto fields = answer.find("answer");
    return fields != answer.end() && *fields == ours["answer"];
  });
  // An unchanged size means that nothing matched. Without this check the same list would be
  // written back and reported as a success.
  if (record->answers.size() == before) {
    return delete_failure(core::Error(core::Sprintf("no answer %q in the record", info.value)));
  }
  // An empty list is never sent as an update: [ours] leads to a delete, while [A, ours] leads to
  // an update with [A].
  if (record->answers.empty()) {
    if (auto deleted = client_.DeleteRecord(*zone, name, "TXT"); !deleted) {
      return delete_failure(deleted.error());
    }
    return {};
  }
  if (auto sent = client_.UpdateRecord(*record); !sent) {
    return core::Fail(core::Errorf("%sfailed to update record [zone: %q, fqdn: %q]: %w", kPrefix,
                                   *zone, info.effective_fqdn, sent.error()));
  }
  return {};
}

}  // namespace quillon::dnsprov::ns1

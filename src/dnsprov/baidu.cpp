/*
 * Creates DNS-01 records through Baidu Cloud's DNS API and finds them again by content to delete
 * them. Present and CleanUp begin alike: derive the record from the challenge, look up its zone,
 * cut the zone off the name. Present then posts the record, while CleanUp has FindRecordId search
 * the zone's listing for the ID and deletes by it. No ID is kept between the two calls, so CleanUp
 * also works on another provider object, provided the challenge inputs give the same record.
 */
#include "dnsprov/baidu.h"

#include "acme/dns01_lookup.h"
#include "acme/dns01_record.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "dnsprov/record_value.h"

namespace quillon::dnsprov::baidu {
namespace {

constexpr std::string_view kPrefix = "baiducloud: ";
constexpr char kDescription[] = "vela";

std::string RecordsPath(std::string_view zone) {
  return "/v1/dns/zone/" + std::string(zone) + "/record";
}

// IDs arrive as texts; a number is read as well.
std::string IdText(const core::Json& row) {
  // An empty result means no usable ID. FindRecordId must turn it into an error, since CleanUp
  // would otherwise send a DELETE to a path ending in "/record/".
  const auto it = row.find("id");
  if (it == row.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return "";
}

core::Error Prefixed(const core::Error& cause) { return WithPrefix(kPrefix, cause); }

// The zone holding the record, without its trailing dot.
core::Result<std::string> Zone(const std::string& domain, const acme::ChallengeInfo& record) {
  // The lookup goes by the record's effective name; domain serves only the error text.
  auto zone = acme::FindZoneByFqdn(record.effective_fqdn);
  if (!zone) {
    return core::Fail(
        core::Errorf("%scould not find zone for domain %q: %w", kPrefix, domain, zone.error()));
  }
  return UnFqdn(*zone);
}

}  // namespace

Config NewDefaultConfig() { return {.settings = LoadSettings("baidu")}; }

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  RegisterCredentials({config->access_key_id, config->secret_access_key});
  if (config->access_key_id.empty() && config->secret_access_key.empty()) {
    return core::Fail(core::Sprintf("%scredentials missing", kPrefix));
  }
  auto client = cloud::baidu::Client::New({.endpoint = cloud::baidu::DnsEndpoint(),
                                           .access_key_id = config->access_key_id,
                                           .secret_access_key = config->secret_access_key,
                                           .http = config->settings.http_client});
  if (!client) return core::Fail(Prefixed(client.error()));
  return std::make_shared<DNSProvider>(*config, std::move(*client));
}

core::Status DNSProvider::Present(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto record = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!record) return core::Fail(Prefixed(record.error()));
  auto zone = Zone(domain, *record);
  // Zone has already added the prefix, so wrapping its error again would show it twice.
  if (!zone) return core::Fail(zone.error());
  auto name = acme::ExtractSubDomain(record->effective_fqdn, *zone);
  if (!name) return core::Fail(Prefixed(name.error()));

  // Every add carries the service's idempotency token. Proof: a 2xx answer with the service's
  // request ID (the answer has no body; the client checks the ID).
  const core::Json body = {{"rr", *name},
                           {"type", record->type},
                           {"value", record->value},
                           {"ttl", config_.settings.ttl},
                           {"description", kDescription}};
  // Each call draws a fresh token and no existing record is looked for, so a second Present is a
  // new create to the service, not a repeat of the first.
  auto created =
      client_.Call("POST", RecordsPath(*zone), {{"clientToken", cloud::RandomHex()}}, body);
  if (!created) return core::Fail(core::Errorf("%screate record: %w", kPrefix, created.error()));
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto record = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!record) return core::Fail(Prefixed(record.error()));
  auto zone = Zone(domain, *record);
  if (!zone) return core::Fail(zone.error());
  auto name = acme::ExtractSubDomain(record->effective_fqdn, *zone);
  if (!name) return core::Fail(Prefixed(name.error()));
  // These must be the values Present sent, derived the same way, or the record is not found.
  auto id = FindRecordId(*zone, *name, record->type, record->value);
  // A record that is already gone fails the clean-up with "record not found"; it is not taken as
  // success.
  if (!id) return core::Fail(id.error());
  // Proof: as for the create, a 2xx answer with the service's request ID.
  auto deleted = client_.Call("DELETE", RecordsPath(*zone) + "/" + *id);
  if (!deleted) return core::Fail(core::Errorf("%sdelete record: %w", kPrefix, deleted.error()));
  return {};
}

// Reads page after page and stops at the first match, so of two identical records one remains
// after CleanUp.
core::Result<std::string> DNSProvider::FindRecordId(const std::string& zone,
                                                    const std::string& name,
                                                    const std::string& type,
                                                    const std::string& value) const {
  std::string marker;
  while (true) {
    cloud::Params query;
    // The first request has no marker; each later one passes the nextMarker of the page before.
    if (!marker.empty()) query.emplace_back("marker", marker);
    auto page = client_.Call("GET", RecordsPath(zone), query);
    if (!page) return core::Fail(core::Errorf("%slist record: %w", kPrefix, page.error()));
    // Proof of the listing: its records list; an answer without one is no empty zone.
    const auto rows = page->find("records");
    if (rows == page->end() || !rows->is_array()) {
      return core::Fail(core::Sprintf("%slist record: invalid response: no records in %s", kPrefix,
                                      core::AnswerExcerpt(core::ToJson(*page))));
    }
    for (const auto& row : *rows) {
      if (row.is_object() && core::JsonText(row, "rr") == name &&
          core::JsonText(row, "type") == type && core::JsonText(row, "value") == value) {
        std::string id = IdText(row);
        if (id.empty())
          return core::Fail(core::Sprintf("%sfind record: a record without id", kPrefix));
        return id;
      }
    }
    // Another page is read only on an explicit true in isTruncated plus a new nextMarker. After
    // marker "m1", an answer with true and "m2" goes on; one with false, no flag, or "m1" again
    // ends the search.
    const auto truncated = page->find("isTruncated");
    const std::string next = core::JsonText(*page, "nextMarker");
    // A truncated page without a new marker would only repeat itself.
    if (truncated == page->end() || !truncated->is_boolean() || !truncated->get<bool>() ||
        next.empty() || next == marker) {
      break;
    }
    marker = next;
  }
  // Reached only when the listing ended without a match; a failed request or a page without
  // records has returned its own error above.
  return core::Fail(core::Sprintf("%sfind record: record not found", kPrefix));
}

}  // namespace quillon::dnsprov::baidu

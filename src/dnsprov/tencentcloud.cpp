/*
 * Creates and deletes challenge records in DNSPod, keeping no record IDs between calls. Present
 * and CleanUp both start with Locate, which computes the record, finds the account's domain for it
 * and derives the name inside that domain. Present then creates the record, while CleanUp lists
 * the records of that name and type and deletes those whose value matches. Since everything is
 * worked out again from the arguments, CleanUp needs no earlier Present on the same object.
 */
#include "dnsprov/tencentcloud.h"

#include <string_view>

#include "acme/dns01_lookup.h"
#include "acme/dns01_record.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "dnsprov/record_value.h"
#include "dnsprov/value_match.h"

namespace quillon::dnsprov::tencentcloud {
namespace {

constexpr std::string_view kPrefix = "tencentcloud: ";
constexpr char kService[] = "dnspod";
constexpr char kApiVersion[] = "2021-03-23";
// Sent both when creating and when listing; the two must agree, or CleanUp would search a line on
// which Present created nothing.
constexpr char kDefaultLine[] = "默认";
// DescribeRecordList reports an empty result as this error.
constexpr char kNoRecords[] = "ResourceNotFound.NoDataOfRecord";

// "tencentcloud: <context><cause>", the cause kept inspectable.
core::Error Prefixed(std::string_view context, const core::Error& cause) {
  // The inner %w and the outer WithPrefix each wrap the cause, so callers can still search the
  // chain for a typed error.
  return WithPrefix(kPrefix, core::Errorf("%s%w", context, cause));
}

// Domain and DomainId of the hosted zone (the ID wins at the service), plus `more`.
core::Json ZonePayload(const Domain& zone, core::Json more) {
  // Takes the action's own fields by value and adds the zone to that copy. A null id is left out,
  // and the service then goes by the name alone.
  more["Domain"] = zone.name;
  if (!zone.id.is_null()) more["DomainId"] = zone.id;
  return more;
}

// Searches the error chain for the service's own refusal. A failure without one, such as a broken
// connection, gives false and so is not mistaken for an empty listing.
bool IsNoRecords(const core::Error& error) {
  const auto* refusal = error.Find<cloud::tencent::ServiceError>();
  return refusal != nullptr && refusal->code == kNoRecords;
}

}  // namespace

Config NewDefaultConfig() { return {.settings = LoadSettings("tencentcloud")}; }

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  RegisterCredentials({config->secret_id, config->secret_key});
  if (config->secret_id.empty() || config->secret_key.empty()) {
    return core::Fail(core::Sprintf("%scredentials missing", kPrefix));
  }
  auto client = cloud::tencent::Client::New({.endpoint = cloud::tencent::DnspodEndpoint(),
                                             .service = kService,
                                             .version = kApiVersion,
                                             .region = config->region,
                                             .language = "zh-CN",
                                             .secret_id = config->secret_id,
                                             .secret_key = config->secret_key,
                                             .http = config->settings.http_client});
  if (!client) return core::Fail(Prefixed("", client.error()));
  return std::make_shared<DNSProvider>(*config, std::move(*client));
}

core::Result<DNSProvider::Target> DNSProvider::Locate(const std::string& domain,
                                                      const std::string& token,
                                                      const std::string& key_auth) const {
  auto record = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!record) return core::Fail(Prefixed("", record.error()));
  auto zone = HostedZone(record->effective_fqdn);
  if (!zone) return core::Fail(Prefixed("failed to get hosted zone: ", zone.error()));
  auto name = RecordNameInZone(record->effective_fqdn, zone->name);
  if (!name) return core::Fail(Prefixed("failed to extract record name: ", name.error()));
  return Target{std::move(*record), std::move(*zone), std::move(*name)};
}

core::Status DNSProvider::Present(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto target = Locate(domain, token, key_auth);
  if (!target) return core::Fail(target.error());
  // These names refer into target, which therefore has to stay alive and unmoved until the end of
  // the method.
  const auto& [record, zone, name] = *target;

  // Proof: the RecordId of the new record.
  auto created = client_.Call("CreateRecord", ZonePayload(zone, {{"SubDomain", name},
                                                                 {"RecordType", record.type},
                                                                 {"RecordLine", kDefaultLine},
                                                                 {"Value", record.value},
                                                                 {"TTL", config_.settings.ttl}}));
  // This one failure is worded after the API rather than the provider.
  if (!created) return core::Fail(core::Errorf("dnspod: API call failed: %w", created.error()));
  // Only a JSON integer counts as the ID; an answer that carries it as text is reported as a
  // failure.
  if (!created->contains("RecordId") || !created->at("RecordId").is_number_integer()) {
    return core::Fail(core::Sprintf("dnspod: API call failed: CreateRecord: no RecordId in %s",
                                    core::AnswerExcerpt(core::ToJson(*created))));
  }
  return {};
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto target = Locate(domain, token, key_auth);
  if (!target) return core::Fail(target.error());
  const auto& [record, zone, name] = *target;

  // The API spells this filter "Subdomain", whereas CreateRecord takes "SubDomain"; the two
  // spellings are not interchangeable.
  auto listed = client_.Call(
      "DescribeRecordList",
      ZonePayload(
          zone, {{"Subdomain", name}, {"RecordType", record.type}, {"RecordLine", kDefaultLine}}));
  // Separates a real failure from an empty result: only the "no data" refusal passes this check,
  // and the next line turns it into success. Cleaning up a record that is already gone thus
  // succeeds.
  if (!listed && !IsNoRecords(listed.error())) {
    return core::Fail(Prefixed("failed to find records: ", listed.error()));
  }
  if (!listed) return {};  // nothing there to remove
  // Proof of the listing: its RecordList; without it nothing is known about the records.
  const auto rows = listed->find("RecordList");
  if (rows == listed->end() || !rows->is_array()) {
    return core::Fail(
        core::Sprintf("%sfailed to find records: DescribeRecordList: no RecordList in %s", kPrefix,
                      core::AnswerExcerpt(core::ToJson(*listed))));
  }
  // Deletes row by row and stops at the first failure, with earlier rows already removed. A
  // repeated call lists afresh and continues with what is left. For a CNAME, "x.example.net" and
  // "x.example.net." count as the same value.
  for (const auto& row : *rows) {
    if (!row.is_object() || !row.contains("RecordId")) continue;
    // Only our value: the user's records and another challenge's share the name and type.
    if (!IsRecordValue(core::JsonText(row, "Value"), record)) continue;
    // Proof: a Response with its RequestId and no Error (the client checks both).
    auto deleted =
        client_.Call("DeleteRecord", ZonePayload(zone, {{"RecordId", row.at("RecordId")}}));
    if (!deleted) return core::Fail(Prefixed("delete record failed: ", deleted.error()));
  }
  return {};
}

// Combines two sources: the account's full domain list, and the zone found for the name through
// FindZoneByFqdn. Only a domain present in both is returned. Errors carry no provider prefix,
// because Locate adds it.
core::Result<Domain> DNSProvider::HostedZone(const std::string& fqdn) const {
  // The last two arguments are JSON pointers to the rows and to the total count within each
  // answer.
  auto rows = client_.CallPages("DescribeDomainList", core::Json::object(), "/DomainList",
                                "/DomainCountInfo/AllTotal");
  if (!rows) return core::Fail(core::Errorf("API call failed: %w", rows.error()));
  auto zone = acme::FindZoneByFqdn(fqdn);
  if (!zone) return core::Fail(core::Errorf("could not find zone: %w", zone.error()));

  // The listed names carry no final dot, so "example.com." has to become "example.com" before
  // comparing.
  const std::string wanted = UnFqdn(*zone);
  const core::Json* hosted = nullptr;
  for (const core::Json& row : *rows) {
    if (!row.is_object()) continue;
    // An internationalised zone may come from DNS as "xn--bcher-kva.example" while Name holds
    // "bücher.example"; the Punycode column then matches.
    if (core::JsonText(row, "Name") == wanted || core::JsonText(row, "Punycode") == wanted) {
      hosted = &row;  // the last match wins
    }
  }
  if (hosted == nullptr) {
    return core::Fail(core::Sprintf("zone %s not found in dnspod for domain %s", *zone, fqdn));
  }
  // A row without DomainId yields a null id, which ZonePayload recognises and omits.
  return Domain{hosted->value("DomainId", core::Json()), core::JsonText(*hosted, "Name"),
                core::JsonText(*hosted, "Punycode")};
}

}  // namespace quillon::dnsprov::tencentcloud

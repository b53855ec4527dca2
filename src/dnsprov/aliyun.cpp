/*
 * Adds and removes the DNS-01 challenge record in a zone of the account through Alidns calls. Both
 * operations derive the record from the same three arguments, look up the hosting zone among the
 * account's listed domains, and work out the record's name within that zone. Present keeps no
 * record id, so CleanUp has to find the record again by listing the zone and comparing name, type
 * and value. Answers are checked for the member that proves the outcome before they are relied on.
 */
#include "dnsprov/aliyun.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "acme/dns01_lookup.h"
#include "acme/dns01_record.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "dnsprov/record_value.h"
#include "dnsprov/value_match.h"

namespace quillon::dnsprov::aliyun {
namespace {

// The private lookups return errors without this prefix; Present, CleanUp and the factory add it
// on the way out.
constexpr std::string_view kPrefix = "alicloud: ";
constexpr char kApiVersion[] = "2015-01-09";
constexpr int kDomainPageSize = 100;  // the largest page DescribeDomains serves
constexpr int kRecordPageSize = 500;  // likewise DescribeDomainRecords; one page is read

// Alidns writes counts as numbers and IDs as texts; either form is read.
std::string Text(const core::Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  // Only whole numbers are turned into text; a fraction, like null or an object, falls through to
  // the empty text, which the callers treat as a missing ID.
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return "";
}

int64_t Int(const core::Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  // A fraction is cut toward zero, so 2.9 reads as 2. Whatever cannot be read gives 0, which the
  // paging in DescribeAllDomains takes as a reason to stop.
  if (it->is_number()) return static_cast<int64_t>(std::trunc(it->get<double>()));
  if (it->is_string()) return std::strtoll(it->get<std::string>().c_str(), nullptr, 10);
  return 0;
}

// The array at object[outer][inner] ({"Domains":{"Domain":[...]}}): the proof of a listing. An
// answer without it says nothing about the rows, so it is an error rather than an empty list.
core::Result<const core::Json*> Rows(std::string_view action, const core::Json& object,
                                     std::string_view outer, std::string_view inner) {
  const auto it = object.find(outer);
  if (it != object.end() && it->is_object()) {
    const auto rows = it->find(inner);
    // The pointer leads into `object`, so the caller must keep the answer alive for as long as it
    // reads the rows.
    if (rows != it->end() && rows->is_array()) return &*rows;
  }
  return core::Fail(core::Sprintf("%s: invalid response: no %s.%s in %s", action, outer, inner,
                                  core::AnswerExcerpt(core::ToJson(object))));
}

core::Error Prefixed(const core::Error& cause) { return WithPrefix(kPrefix, cause); }

}  // namespace

// Only the settings are loaded. The two credentials stay empty, and NewDNSProviderConfig refuses
// the config until the caller has filled them in.
Config NewDefaultConfig() { return {.settings = LoadSettings("aliyun")}; }

core::Result<std::shared_ptr<DNSProvider>> NewDNSProviderConfig(const Config* config) {
  if (config == nullptr) return core::Fail(NilConfigError(kPrefix));
  // Comes before the checks and the client, so that no later step runs with unregistered
  // credentials.
  RegisterCredentials({config->api_key, config->secret_key});
  if (config->api_key.empty() || config->secret_key.empty()) {
    return core::Fail(core::Sprintf("%sram role or credentials missing", kPrefix));
  }
  auto client = cloud::aliyun::RpcClient::New({.endpoint = cloud::aliyun::AlidnsEndpoint(),
                                               .version = kApiVersion,
                                               .access_key_id = config->api_key,
                                               .access_key_secret = config->secret_key,
                                               .http = config->settings.http_client});
  if (!client) return core::Fail(core::Errorf("%snew client: %w", kPrefix, client.error()));
  // The provider gets its own copy of the config, so the caller's pointer need not stay valid
  // after this returns.
  return std::make_shared<DNSProvider>(*config, std::move(*client));
}

core::Status DNSProvider::Present(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto record = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!record) return core::Fail(Prefixed(record.error()));
  auto zone = HostedZone(record->effective_fqdn);
  if (!zone) return core::Fail(Prefixed(zone.error()));
  auto name = RecordNameInZone(record->effective_fqdn, *zone);
  if (!name) return core::Fail(Prefixed(name.error()));

  // Proof: the RecordId of the new record (or the duplicate refusal: the record is there).
  auto added = client_.Call("AddDomainRecord", {{"DomainName", *zone},
                                                {"RR", *name},
                                                {"Type", record->type},
                                                {"Value", record->value},
                                                {"TTL", std::to_string(config_.settings.ttl)}});
  // The same record already there is what Present wants.
  if (!added && added.error().Message().find("DomainRecordDuplicate") == std::string::npos) {
    return core::Fail(core::Errorf("%sAPI call failed: %w", kPrefix, added.error()));
  }
  // Skipped for the tolerated duplicate: `added` then holds an error, and there is no answer to
  // read a RecordId from.
  if (added && Text(*added, "RecordId").empty()) {
    return core::Fail(core::Sprintf("%sAPI call failed: AddDomainRecord: no RecordId in %s",
                                    kPrefix, core::AnswerExcerpt(core::ToJson(*added))));
  }
  return {};
}

// Must be given the same arguments as Present, since the record's name and value are derived from
// them again. When no row matches, nothing is deleted and the result is success, so a record
// already gone is no error.
core::Status DNSProvider::CleanUp(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  auto record = acme::GetChallengeInfoCustom(domain, token, key_auth);
  if (!record) return core::Fail(Prefixed(record.error()));
  auto zone = HostedZone(record->effective_fqdn);
  if (!zone) return core::Fail(Prefixed(zone.error()));
  auto listed =
      client_.Call("DescribeDomainRecords",
                   {{"DomainName", *zone}, {"PageSize", std::to_string(kRecordPageSize)}});
  if (!listed) {
    return core::Fail(Prefixed(core::Errorf("API call has failed: %w", listed.error())));
  }
  auto name = RecordNameInZone(record->effective_fqdn, *zone);
  if (!name) return core::Fail(Prefixed(name.error()));
  // Proof of the listing: DomainRecords.Record.
  auto rows = Rows("DescribeDomainRecords", *listed, "DomainRecords", "Record");
  if (!rows) {
    return core::Fail(Prefixed(core::Errorf("API call has failed: %w", rows.error())));
  }
  // The ids are gathered first and deleted only after the listing has been read and the zone
  // confirmed, so a failure in either of those steps deletes nothing.
  std::vector<std::string> doomed;
  for (const auto& row : **rows) {
    // Only our value: the user's records of that name and type stay.
    if (row.is_object() && Text(row, "RR") == *name && Text(row, "Type") == record->type &&
        IsRecordValue(Text(row, "Value"), *record)) {
      doomed.push_back(Text(row, "RecordId"));
    }
  }

  // The zone is confirmed once more before anything is deleted.
  if (auto again = HostedZone(record->effective_fqdn); !again) {
    return core::Fail(Prefixed(again.error()));
  }
  // Stops at the first failure: if the second of three ids fails, the first record is gone and the
  // third remains. A repeated CleanUp lists the zone afresh and works on what is left.
  for (const std::string& id : doomed) {
    // Proof: the answer's RequestId (the client checks it); an empty ID is never sent.
    if (id.empty()) {
      return core::Fail(Prefixed(core::Error("DescribeDomainRecords: a record without RecordId")));
    }
    if (auto deleted = client_.Call("DeleteDomainRecord", {{"RecordId", id}}); !deleted) {
      return core::Fail(Prefixed(deleted.error()));
    }
  }
  return {};
}

core::Result<std::vector<Domain>> DNSProvider::DescribeAllDomains() const {
  std::vector<Domain> domains;
  for (int64_t page = 1;; ++page) {
    auto answer = client_.Call("DescribeDomains", {{"PageNumber", std::to_string(page)},
                                                   {"PageSize", std::to_string(kDomainPageSize)}});
    if (!answer) return core::Fail(core::Errorf("API call failed: %w", answer.error()));
    // Proof of the listing: Domains.Domain.
    auto listed = Rows("DescribeDomains", *answer, "Domains", "Domain");
    if (!listed) return core::Fail(core::Errorf("API call failed: %w", listed.error()));
    const core::Json& rows = **listed;
    for (const auto& row : rows) {
      if (!row.is_object()) continue;
      domains.push_back({Text(row, "DomainId"), Text(row, "DomainName"), Text(row, "PunyCode")});
    }
    // Page number times page size is the count of rows covered so far: with a TotalCount of 250
    // and pages of 100, the pages reach 100, 200 and 300, and the third ends the walk. The figures
    // come from the answer, not the request, so a page size lowered by the service does not end it
    // early.
    const int64_t reached = Int(*answer, "PageNumber") * Int(*answer, "PageSize");
    // An answer without paging figures or rows ends the walk rather than looping on.
    if (reached >= Int(*answer, "TotalCount") || reached <= 0 || rows.empty()) break;
  }
  return domains;
}

core::Result<std::string> DNSProvider::HostedZone(const std::string& fqdn) const {
  auto domains = DescribeAllDomains();
  if (!domains) return core::Fail(domains.error());
  auto zone = acme::FindZoneByFqdn(fqdn);
  if (!zone) return core::Fail(core::Errorf("could not find zone: %w", zone.error()));

  // The listed names carry no final dot, so "example.com." has to become "example.com" before the
  // comparison.
  const std::string wanted = UnFqdn(*zone);
  // Points into `domains`, which must stay unchanged until the name has been copied out by the
  // return.
  const Domain* hosted = nullptr;
  for (const Domain& row : *domains) {
    if (row.name == wanted || row.puny_code == wanted) hosted = &row;  // the last match wins
  }
  // A matching row without a DomainId counts as not found, just like no match at all.
  if (hosted == nullptr || hosted->id.empty()) {
    return core::Fail(core::Sprintf("zone %s not found in AliDNS for domain %s", *zone, fqdn));
  }
  return hosted->name;
}

}  // namespace quillon::dnsprov::aliyun

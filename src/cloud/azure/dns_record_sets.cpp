#include "cloud/azure/dns_record_sets.h"

#include "core/format.h"

namespace quillon::cloud::azure {
namespace {

constexpr char kApiVersion[] = "2018-05-01";

std::string TxtPath(const ZoneRef& zone, std::string_view name) {
  return "/subscriptions/" + Segment(zone.subscription_id) + "/resourceGroups/" +
         Segment(zone.resource_group) + "/providers/Microsoft.Network/dnsZones/" +
         Segment(zone.name) + "/TXT/" + Segment(name);
}

// The set in a Resource Manager answer; members of its properties that it lacks read as empty.
// Proof of a set: the properties object; an answer without it is no empty set.
core::Result<TxtRecordSet> ReadSet(std::string_view operation, const core::Json& answer) {
  TxtRecordSet set;
  const auto properties = answer.find("properties");
  if (properties == answer.end() || !properties->is_object()) {
    return core::Fail(core::Sprintf("%s: invalid response: no properties", operation));
  }
  try {
    set.ttl = properties->value("TTL", int64_t{0});
    set.metadata = properties->value("metadata", core::Json());
    for (const core::Json& record : properties->value("TXTRecords", core::Json::array())) {
      set.records.push_back(record.value("value", std::vector<std::string>{}));
    }
  } catch (const core::Json::exception& e) {
    return core::Fail(core::Sprintf("%s: invalid response: %s", operation, e.what()));
  }
  return set;
}

}  // namespace

core::Result<std::optional<TxtRecordSet>> GetTxtRecordSet(const ArmClient& arm, const ZoneRef& zone,
                                                          std::string_view name) {
  auto answer = arm.Call(
      {.operation = "RecordSets.Get", .path = TxtPath(zone, name), .api_version = kApiVersion});
  if (!answer) {
    if (IsNotFound(answer.error())) return std::nullopt;
    return core::Fail(answer.error());
  }
  auto set = ReadSet("RecordSets.Get", *answer);
  if (!set) return core::Fail(set.error());
  return std::move(*set);
}

core::Status PutTxtRecordSet(const ArmClient& arm, const ZoneRef& zone, std::string_view name,
                             const TxtRecordSet& set) {
  core::Json records = core::Json::array();
  for (const auto& record : set.records) records.push_back({{"value", record}});
  core::Json properties = {{"TTL", set.ttl}, {"TXTRecords", records}};
  if (!set.metadata.is_null()) properties["metadata"] = set.metadata;
  auto answer = arm.Call({.operation = "RecordSets.CreateOrUpdate",
                          .method = "PUT",
                          .path = TxtPath(zone, name),
                          .api_version = kApiVersion,
                          .body = core::Json{{"properties", properties}}});
  if (!answer) return core::Fail(answer.error());
  // Proof: the written set comes back with its properties.
  if (auto written = ReadSet("RecordSets.CreateOrUpdate", *answer); !written) {
    return core::Fail(written.error());
  }
  return {};
}

core::Status DeleteTxtRecordSet(const ArmClient& arm, const ZoneRef& zone, std::string_view name) {
  // Proof: a 2xx answer of Resource Manager (the client checks its request ID); 200 and 204
  // answer without a set.
  auto answer = arm.Call({.operation = "RecordSets.Delete",
                          .method = "DELETE",
                          .path = TxtPath(zone, name),
                          .api_version = kApiVersion});
  if (!answer) return core::Fail(answer.error());
  return {};
}

}  // namespace quillon::cloud::azure

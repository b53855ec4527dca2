// TXT record sets of Azure DNS zones (Microsoft.Network/dnsZones, api-version 2018-05-01): all the
// TXT records of one name live in one record set, which is read, written and deleted as a whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/azure/arm_client.h"
#include "core/json.h"
#include "core/result.h"

namespace quillon::cloud::azure {

// A DNS zone as Resource Manager addresses it.
struct ZoneRef {
  std::string subscription_id{};
  std::string resource_group{};
  std::string name{};  // without the trailing dot
};

struct TxtRecordSet {
  int64_t ttl = 0;
  // One entry per TXT record; each holds that record's character strings, in order.
  std::vector<std::vector<std::string>> records{};
  core::Json metadata{};  // the set's own tags (null: none), written back unchanged
};

// The set at `name` (relative to the zone, "@" for the apex); nullopt when there is none (a 404).
core::Result<std::optional<TxtRecordSet>> GetTxtRecordSet(const ArmClient& arm, const ZoneRef& zone,
                                                          std::string_view name);

// Creates the set or replaces it with exactly `set`.
core::Status PutTxtRecordSet(const ArmClient& arm, const ZoneRef& zone, std::string_view name,
                             const TxtRecordSet& set);

// Deletes the set with every record in it; a set that is not there is no error.
core::Status DeleteTxtRecordSet(const ArmClient& arm, const ZoneRef& zone, std::string_view name);

}  // namespace quillon::cloud::azure

// The Route 53 API (REST/XML, 2013-04-01) calls the DNS provider needs: hosted zones by name,
// the record sets from a name on, a change of one record set, and the status of a change.
//
//   aws::Route53 route53(std::move(*client));  // a Client for "route53"
//   auto zones = route53.ListHostedZonesByName("example.com");
//   auto change = route53.ChangeResourceRecordSets(zone_id, "comment", "UPSERT", set);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/aws/client.h"
#include "core/result.h"

namespace quillon::cloud::aws {

struct HostedZone {
  std::string id;    // without "/hostedzone/"
  std::string name;  // with the trailing dot, "\NNN" escapes decoded
  bool private_zone = false;
};

struct ResourceRecordSet {
  std::string name;  // answers: with the trailing dot, "\NNN" escapes decoded
  std::string type;
  int64_t ttl = 0;
  std::vector<std::string> values;  // as Route 53 keeps them (TXT values in double quotes)
};

struct ChangeInfo {
  std::string id;      // without "/change/"
  std::string status;  // "PENDING" or "INSYNC"
};

// "/hostedzone/Z1" -> "Z1", "/change/C1" -> "C1"; a bare ID stays as it is.
std::string ShortId(std::string_view id);

class Route53 {
 public:
  explicit Route53(Client client) : client_(std::move(client)) {}

  // The first page of hosted zones from `dns_name` on (zones sorted by reversed labels).
  core::Result<std::vector<HostedZone>> ListHostedZonesByName(std::string_view dns_name) const;

  // The first page of the zone's record sets from (`start_name`, `start_type`) on.
  core::Result<std::vector<ResourceRecordSet>> ListResourceRecordSets(
      std::string_view zone_id, std::string_view start_name, std::string_view start_type) const;

  // One change ("CREATE", "UPSERT" or "DELETE") of one record set, as a batch with `comment`.
  core::Result<ChangeInfo> ChangeResourceRecordSets(std::string_view zone_id,
                                                    std::string_view comment,
                                                    std::string_view action,
                                                    const ResourceRecordSet& set) const;

  core::Result<ChangeInfo> GetChange(std::string_view change_id) const;

 private:
  Client client_;
};

// The answer readers of the calls above, pure so that they can be fuzzed. Each fails unless the
// answer carries the element that proves the call's work: HostedZones, ResourceRecordSets, or a
// ChangeInfo with Id and Status (`operation` is "ChangeResourceRecordSets" or "GetChange").
core::Result<std::vector<HostedZone>> ReadHostedZonesByName(std::string_view body);
core::Result<std::vector<ResourceRecordSet>> ReadResourceRecordSets(std::string_view body);
core::Result<ChangeInfo> ReadChange(std::string_view operation, std::string_view body);

}  // namespace quillon::cloud::aws

// Where a record goes in a service that names records relative to their zone: the zone found by
// SOA queries at the recursive name servers, and the record's name inside it.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace quillon::dnsprov {

struct ZonePlacement {
  std::string zone;  // without trailing dot
  std::string name;  // relative to the zone, without trailing dot
};

// Fails with "<prefix>could not find zone for domain %q: %w" (`domain` as the user knows it) or
// the prefixed error of the name extraction.
core::Result<ZonePlacement> PlaceInZone(std::string_view prefix, std::string_view domain,
                                        std::string_view fqdn);

}  // namespace quillon::dnsprov

/*
 * Splits a full record name into its zone and the part before it, stopping with a prefixed error
 * at the first step that fails.
 */
#include "dnsprov/zone_placement.h"

#include "acme/dns01_lookup.h"
#include "core/format.h"
#include "dnsprov/record_value.h"
#include "dnsprov/settings.h"

namespace quillon::dnsprov {

core::Result<ZonePlacement> PlaceInZone(std::string_view prefix, std::string_view domain,
                                        std::string_view fqdn) {
  auto zone = acme::FindZoneByFqdn(fqdn);
  if (!zone) {
    return core::Fail(
        core::Errorf("%scould not find zone for domain %q: %w", prefix, domain, zone.error()));
  }
  // Works on the zone as the lookup returned it; the trailing dot is cut only for the result.
  auto name = acme::ExtractSubDomain(fqdn, *zone);
  if (!name) return core::Fail(WithPrefix(prefix, name.error()));
  return ZonePlacement{UnFqdn(*zone), std::move(*name)};
}

}  // namespace quillon::dnsprov

// Whether a record a DNS service holds is the one a challenge published, so that clean-up removes
// only that one and leaves the user's records of the same name and type alone.
#pragma once

#include <string_view>

#include "acme/dns01_record.h"
#include "core/ascii.h"

namespace quillon::dnsprov {

// True when `held` (a value as the service shows it, unquoted) is the record's own value. A CNAME
// target (type in any case) matches with or without its final dot.
inline bool IsRecordValue(std::string_view held, const acme::ChallengeInfo& record) {
  if (held == record.value) return true;
  if (!core::EqualFold(record.type, "CNAME")) return false;
  std::string_view ours = record.value;
  if (held.ends_with('.')) held.remove_suffix(1);
  if (ours.ends_with('.')) ours.remove_suffix(1);
  return held == ours;
}

}  // namespace quillon::dnsprov

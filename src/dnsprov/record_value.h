// How providers write names and values: the challenge record's value in the form a service wants,
// and names without their trailing dot.
#pragma once

#include <string>
#include <string_view>

#include "acme/dns01_record.h"
#include "core/result.h"

namespace quillon::dnsprov {

enum class ValueForm {
  kAsIs,
  kDoubleQuoted,       // "value", nothing escaped
  kQuotedWithEscapes,  // "value" with \" \\ \n \xNN ... (printable characters unchanged)
};

// The record's value in `form`; a record of type "CNAME" (exactly, upper case) is always as is.
std::string RecordValue(const acme::ChallengeInfo& record, ValueForm form);

// "name." -> "name"; a name without the dot stays as it is.
std::string UnFqdn(std::string_view name);

// The record's name relative to a zone whose name the service may give in Unicode: the zone is
// turned into its Punycode form ("fail to convert punycode: %w"), then ExtractSubDomain.
core::Result<std::string> RecordNameInZone(std::string_view fqdn, std::string_view zone);

}  // namespace quillon::dnsprov

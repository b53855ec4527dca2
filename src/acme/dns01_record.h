// Which DNS record proves control of a domain for DNS-01: the standard "_acme-challenge" TXT
// record, or the record a custom-record token ("?name=...&type=...&value=...") names.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace quillon::acme {

struct ChallengeInfo {
  std::string fqdn;            // owner name as first computed, with a trailing dot
  std::string effective_fqdn;  // after CNAME following: where providers publish
  std::string value;
  std::string type;  // "TXT", or a custom token's type unchanged
};

// The standard record: "_acme-challenge.<domain>." holding the unpadded base64url SHA-256 of the
// key authorization. The effective name follows CNAMEs unless VELA_DISABLE_CNAME_SUPPORT is true.
ChallengeInfo GetChallengeInfo(std::string_view domain, std::string_view key_auth);

// For a token starting with "?", the record its "name", "type" and "value" query parameters name
// ("<name>.<domain>.", no CNAME following); for any other token the standard record. A malformed
// token is an error ("could not parse token: %s", "name parameter is missing in token: %s", ...)
// so that only this domain's challenge fails and its clean-up still runs.
core::Result<ChallengeInfo> GetChallengeInfoCustom(std::string_view domain, std::string_view token,
                                                   std::string_view key_auth);

}  // namespace quillon::acme

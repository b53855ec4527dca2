// Splitting a domain at its public suffix, with the public suffix list the system ships (libpsl
// reads Debian's publicsuffix package; nothing is downloaded).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace quillon::dnsprov {

struct DomainParts {
  std::string tld;   // the public suffix: "co.uk" for a.b.example.co.uk
  std::string sld;   // the label before it: "example"
  std::string host;  // the labels before that: "a.b" (empty for the registered domain itself)
};

// "invalid domain name %q" for a domain (trailing dot removed) that is itself a public suffix.
core::Result<DomainParts> SplitDomain(std::string_view domain);

}  // namespace quillon::dnsprov

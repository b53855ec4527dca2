// Splitting a domain at its public suffix, with the public suffix list the system ships (libpsl
// reads Debian's publicsuffix package; nothing is downloaded).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quillon::dnsprov {

struct DomainParts {
  std::string tld;   // the public suffix: "co.uk" for a.b.example.co.uk
  std::string sld;   // the label before it: "example"
  std::string host;  // the labels before that: "a.b" (empty for the registered domain itself)
};

// "invalid domain name %q" for a domain (trailing dot removed) that is itself a public suffix.
core::Result<DomainParts> SplitDomain(std::string_view domain);

// `name` (trailing dot optional) and each shorter suffix of it, longest first, down to the
// registrable domain: "a.example.co.uk" gives "a.example.co.uk", "example.co.uk" and never the
// public suffix "co.uk". None when the name is itself a public suffix.
std::vector<std::string> NamesAbovePublicSuffix(std::string_view name);

}  // namespace quillon::dnsprov

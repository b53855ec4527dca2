// Building blocks shared by the cloud vendors' request signatures: the RFC 3986 encoding their
// canonical forms use, canonical query strings, nonces, signing times and the endpoint override.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quillon::cloud {

// Request parameters in the order the caller gives them; canonical forms sort them.
using Params = std::vector<std::pair<std::string, std::string>>;

// UTF-8 bytes with A-Z a-z 0-9 - _ . ~ kept and every other byte as %XY (upper-case hex): a space
// is "%20", "*" is "%2A". With `keep_slash`, "/" stays (canonical URI paths).
std::string PercentEncode(std::string_view text, bool keep_slash = false);

// Names and values percent-encoded, sorted by encoded name (then value), joined as "k=v" with
// "&". An empty value gives "k=".
std::string CanonicalQuery(const Params& params);

// Request headers as (name, value) pairs, in the order the caller gives them.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The header part of the SigV4-like canonical requests (Alibaba V3, Volcengine): names in lower
// case with trimmed values, sorted by name.
HeaderList CanonicalHeaderList(const HeaderList& headers);
// "name1;name2" of the canonical list.
std::string SignedHeaderNames(const HeaderList& canonical);
// "name:value\n" for each header of the canonical list.
std::string CanonicalHeaderLines(const HeaderList& canonical);

// An API endpoint as requests use it: "host[:port]" (an IPv6 literal in brackets), the Host
// header that is sent and signed, and "scheme://host[:port]", the base of request URLs.
struct Endpoint {
  std::string host{};
  std::string base{};
};

// The endpoint of an "http://" or "https://" URL; any path it carries is ignored. Other schemes
// fail with "unsupported endpoint scheme %q".
core::Result<Endpoint> ParseEndpoint(std::string_view url);

// `text` without leading and trailing blanks, tabs and line breaks (signed header values).
std::string_view TrimSpace(std::string_view text);

// `bytes` random bytes as lower-case hex (signature nonces).
std::string RandomHex(std::size_t bytes = 16);

// "2023-10-26T10:22:32Z": the UTC time in whole seconds.
std::string IsoUtcSeconds(std::chrono::system_clock::time_point at);
// "20231026T102232Z": the same in the ISO 8601 basic form.
std::string BasicUtcSeconds(std::chrono::system_clock::time_point at);

}  // namespace quillon::cloud

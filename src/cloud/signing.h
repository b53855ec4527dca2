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
// Header fields (name, value) in the order the caller gives them.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// UTF-8 bytes with A-Z a-z 0-9 - _ . ~ kept and every other byte as %XY (upper-case hex): a space
// is "%20", "*" is "%2A". With `keep_slash`, "/" stays (canonical URI paths).
std::string PercentEncode(std::string_view text, bool keep_slash = false);

// Names and values percent-encoded, sorted by encoded name (then value), joined as "k=v" with
// "&". An empty value gives "k=".
std::string CanonicalQuery(const Params& params);

// The headers as signatures canonicalise them: names lower case, values trimmed of blanks, sorted
// by name.
HeaderFields CanonicalHeaders(const HeaderFields& headers);

// "name1;name2;..." of canonical headers (the SignedHeaders list).
std::string SignedHeaderNames(const HeaderFields& canonical);

// One "name:value\n" line per canonical header.
std::string CanonicalHeaderLines(const HeaderFields& canonical);

// A vendor API endpoint: `host` is what the Host header carries and signatures sign
// ("host[:port]", an IPv6 literal in brackets), `base` the URL requests start from
// ("scheme://host[:port]", no trailing slash).
struct Endpoint {
  std::string host;
  std::string base;
};

// Fails with "unsupported endpoint scheme %q" unless the URL is http or https.
core::Result<Endpoint> ParseEndpoint(std::string_view url);

// `bytes` random bytes as lower-case hex (signature nonces).
std::string RandomHex(std::size_t bytes = 16);

// The UTC time in whole seconds in a strftime `format` ("%Y%m%dT%H%M%SZ" -> "20191115T033655Z").
std::string UtcText(std::chrono::system_clock::time_point at, const char* format);

// "2023-10-26T10:22:32Z": the UTC time in whole seconds.
std::string IsoUtcSeconds(std::chrono::system_clock::time_point at);

}  // namespace quillon::cloud

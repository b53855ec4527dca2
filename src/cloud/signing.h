// Building blocks shared by the cloud vendors' request signatures: the RFC 3986 encoding their
// canonical forms use, canonical query strings, nonces, signing times and the endpoint override.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::cloud {

// Request parameters in the order the caller gives them; canonical forms sort them.
using Params = std::vector<std::pair<std::string, std::string>>;
// Header fields as (name, value), names in any case.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// UTF-8 bytes with A-Z a-z 0-9 - _ . ~ kept and every other byte as %XY (upper-case hex): a space
// is "%20", "*" is "%2A". With `keep_slash`, "/" stays (canonical URI paths).
std::string PercentEncode(std::string_view text, bool keep_slash = false);

// Names and values percent-encoded, sorted by encoded name (then value), joined as "k=v" with
// "&". An empty value gives "k=".
std::string CanonicalQuery(const Params& params);

// The headers as header-signing schemes sign them: names lower-cased, values trimmed of blanks
// (and lower-cased too with `lower_values`), sorted by name.
HeaderFields CanonicalHeaders(const HeaderFields& headers, bool lower_values = false);
// "name:value\n" for each canonical header, in order.
std::string CanonicalHeaderLines(const HeaderFields& canonical);
// The canonical headers' names joined with ";" ("content-type;host").
std::string SignedHeaderNames(const HeaderFields& canonical);

// `bytes` random bytes as lower-case hex (signature nonces).
std::string RandomHex(std::size_t bytes = 16);

// The UTC time in whole seconds in a strftime `format` ("%Y%m%dT%H%M%SZ" -> "20191115T033655Z").
std::string UtcText(std::chrono::system_clock::time_point at, const char* format);

// "2023-10-26T10:22:32Z": the UTC time in whole seconds.
std::string IsoUtcSeconds(std::chrono::system_clock::time_point at);

// "20231026T102232Z": the UTC time in whole seconds, ISO 8601 basic format.
std::string BasicUtcSeconds(std::chrono::system_clock::time_point at);

}  // namespace quillon::cloud

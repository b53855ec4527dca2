// What the vendor API stand-ins share: digests for recomputing signatures independently of the
// program's own signing code, parsing of queries and form bodies as received, and the owner names
// the DNS stand-ins publish into knot.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::fakes {

class Knot;

std::string Sha256Hex(std::string_view data);
std::string Md5Hex(std::string_view data);
std::string HmacSha256Hex(std::string_view key, std::string_view data);
// The raw 32 bytes, for signing keys derived by a chain of HMACs.
std::string HmacSha256Bytes(std::string_view key, std::string_view data);

std::string HmacSha1Bytes(std::string_view key, std::string_view data);
std::string HexOf(std::string_view bytes);

// Standard base64 with padding; Base64Decode gives nullopt for a malformed text.
std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

// The lower-case hex SHA-256 of the DER form of the first certificate in `pem` ("" when there is
// none): the fingerprint under which CDN services file a certificate.
std::string PemFingerprint(std::string_view pem);

// RFC 3986 encoding (A-Z a-z 0-9 - _ . ~ kept, "%XY" upper case otherwise).
std::string Rfc3986(std::string_view text);

// "%XY" escapes decoded ("+" stays); a malformed escape is kept as written.
std::string PercentDecode(std::string_view text);

// "a=1&b=x%20y" into pairs, in order, percent-decoded; with `plus_is_space` (form bodies) "+" is
// a blank. A malformed escape is kept as written.
std::vector<std::pair<std::string, std::string>> ParsePairs(std::string_view text,
                                                            bool plus_is_space);

// The canonical query of the SigV4-like signatures, from a request target as received: every
// parameter decoded, then RFC 3986-encoded, sorted, joined as "k=v" with "&". A parameter named
// `skip` (any case) is left out.
std::string CanonicalQueryOf(std::string_view target, std::string_view skip = {});

// `text` with &, <, > and " written as XML entities (element text and attribute values).
std::string XmlEscape(std::string_view text);
// <name>text</name>, the text escaped.
std::string XmlElement(std::string_view name, std::string_view text);

// `text` without leading and trailing blanks and tabs (signed header values).
std::string Trimmed(std::string text);

// The query part of a request target ("/path?query" -> "query").
std::string_view QueryOf(std::string_view target);
// The path part of a request target ("/path?query" -> "/path").
std::string_view PathOf(std::string_view target);

// A UTC time in a strptime `format` ("%Y%m%dT%H%M%SZ") as Unix seconds; -1 when malformed.
int64_t ParseUtc(const std::string& text, const char* format);

// Whole seconds since the epoch, now.
int64_t NowSeconds();

// "a;b;c" into its parts (an empty text has none).
std::vector<std::string> Split(std::string_view text, char separator);

// "<name>.<zone>." for a relative record name ("@" is the zone itself).
std::string OwnerName(std::string_view name, std::string_view zone);

// Adds (or with `add` false removes) the record a DNS stand-in accepted in `knot`, when there is
// one: a TXT value is the text itself, a CNAME target gets its final dot.
void PublishInKnot(Knot* knot, bool add, std::string_view owner, std::string_view type, int ttl,
                   std::string_view value);

// What one DNS-01 challenge leaves behind in a DNS stand-in: one record added, one deleted and
// none held any more.
::testing::AssertionResult OneAddedAndRemoved(long added, long deleted, std::size_t left);

}  // namespace quillon::fakes

// The DNS side of the DNS-01 challenge: the process-wide recursive name servers, CNAME following,
// zone and name-server discovery, and the propagation pre-checks that poll until the
// authoritative servers serve the record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quillon::acme {

// The recursive name servers ("host:port") used for CNAME following, zone discovery and
// name-server discovery. Until set, the servers of /etc/resolv.conf, or, when that cannot be read
// or lists none, "google-public-dns-a.google.com:53" and "google-public-dns-b.google.com:53".
std::vector<std::string> RecursiveNameservers();
// Replaces the list (normalised with ParseNameservers). Written before solving starts.
void SetRecursiveNameservers(const std::vector<std::string>& servers);

// A name as a person reads it: without the final dot.
std::string ShownName(std::string_view fqdn);

// Adds port 53 to every entry that is not already a host and port pair; an entry containing ":"
// (an IPv6 address) is put in square brackets first.
std::vector<std::string> ParseNameservers(const std::vector<std::string>& servers);

// Follows CNAME records from `fqdn` at the recursive servers, at most 50 steps, logging
// "Found CNAME entry for %q: %q" for each; the last name reached. A failed query, an error code
// or an answer without a CNAME for the current name ends the walk.
std::string UpdateDomainWithCName(std::string_view fqdn);

// The zone (with trailing dot) holding `fqdn`, found by SOA queries from the name up to its
// top-level label and cached until the SOA's refresh interval has passed. Failure:
// "[fqdn=<fqdn>] <DnsError>".
core::Result<std::string> FindZoneByFqdn(std::string_view fqdn);  // over RecursiveNameservers()
core::Result<std::string> FindZoneByFqdnCustom(std::string_view fqdn,
                                               const std::vector<std::string>& nameservers);
// Forgets every cached zone.
void ClearZoneCache();

// The part of `domain` in front of `zone`, both made fully qualified first, e.g. "_acme.www" for
// ("_acme.www.example.org", "example.org").
core::Result<std::string> ExtractSubDomain(std::string_view domain, std::string_view zone);

// The authoritative name servers of the zone holding `fqdn`, lower case, as listed by its NS
// records at the recursive servers.
core::Result<std::vector<std::string>> LookupNameservers(std::string_view fqdn);

struct PropagationRequirements {
  bool authoritative = true;  // the record must be served by every authoritative server
  bool recursive = false;     // ... and by every recursive server
};

// true: propagated; false: not yet, without a reason; error: not yet, with the reason.
// "CNAME" (exactly) checks that the first authoritative server answers `fqdn` with a CNAME to
// `value` (with or without a trailing dot); every other type is checked as a TXT record with
// CheckDnsPropagation. `domain` is the challenge's domain, for context only.
core::Result<bool> CheckDnsPropagationCustom(std::string_view domain, std::string_view fqdn,
                                             std::string_view value, std::string_view type,
                                             const PropagationRequirements& req = {});
// The TXT record `value` at `fqdn` (after following one CNAME found at the recursive servers).
core::Result<bool> CheckDnsPropagation(std::string_view fqdn, std::string_view value,
                                       const PropagationRequirements& req = {});

}  // namespace quillon::acme

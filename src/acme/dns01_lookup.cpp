/*
 * Answers the DNS questions of the challenge: which zone and name servers hold a name, where its
 * CNAMEs lead, and whether a record is already being served. A propagation check first asks the
 * recursive servers, then finds the zone by walking up from the name, reads the zone's NS records
 * and queries those servers directly. Two process-wide objects, the recursive server list and the
 * zone cache, are each guarded by their own mutex, which is not held during a DNS query.
 */
#include "acme/dns01_lookup.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "acme/log.h"
#include "core/ascii.h"
#include "core/format.h"
#include "core/progress.h"
#include "net/dns_error.h"
#include "net/dns_query.h"

namespace quillon::acme {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kDefaultPort = "53";
// Bounds the walk in UpdateDomainWithCName, which would otherwise never end on CNAMEs that point
// at each other.
constexpr int kMaxCnameSteps = 50;

// Gives names one form with a final dot: "example.org" becomes "example.org.", while an empty name
// becomes the root, ".".
std::string Fqdn(std::string_view name) {
  std::string out(name);
  if (out.empty() || out.back() != '.') out += '.';
  return out;
}

bool SameName(std::string_view a, std::string_view b) { return core::EqualFold(Fqdn(a), Fqdn(b)); }

// --- recursive name servers ---

std::vector<std::string> SystemNameservers() {
  std::ifstream in("/etc/resolv.conf");
  std::vector<std::string> servers;
  std::string line;
  while (in && std::getline(in, line)) {
    std::istringstream words(line);
    std::string keyword;
    std::string address;
    // Lines with fewer than two words or another keyword are skipped. If the file cannot be
    // opened, the loop never runs and the fallback below applies.
    if (words >> keyword >> address && keyword == "nameserver") {
      servers.push_back(net::JoinHostPort(address, kDefaultPort));
    }
  }
  if (servers.empty()) {
    return {"google-public-dns-a.google.com:53", "google-public-dns-b.google.com:53"};
  }
  return servers;
}

struct ServerList {
  std::mutex mutex;
  std::vector<std::string> servers = SystemNameservers();
};

// The list is built on first use, which is when /etc/resolv.conf is read; later edits to that file
// are not picked up. Initialisation of a local static is thread-safe.
ServerList& Servers() {
  static ServerList list;
  return list;
}

// --- zone cache ---

struct ZoneEntry {
  std::string zone;
  std::string primary_ns;
  // Measured on the steady clock, so setting the system time neither extends nor cuts short an
  // entry's life.
  Clock::time_point expires;
};

// Keyed by the name exactly as the caller gave it, so "example.org" and "example.org." are
// separate entries. Expired entries stay until they are fetched again or the cache is cleared.
struct ZoneCache {
  std::mutex mutex;
  std::unordered_map<std::string, ZoneEntry> entries;
};

ZoneCache& Zones() {
  static ZoneCache cache;
  return cache;
}

// The name itself, then each parent, down to the top-level label ("a.b.c." "b.c." "c.").
std::vector<std::string> NameAndParents(const std::string& fqdn) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < fqdn.size() && fqdn.substr(start) != ".") {
    out.push_back(fqdn.substr(start));
    // A backslash escapes the next character, so both are skipped and an escaped dot does not end
    // a label: "a\.b.c." yields "a\.b.c." and then "c.".
    size_t i = start;
    while (i < fqdn.size() && fqdn[i] != '.') i += fqdn[i] == '\\' ? 2 : 1;
    start = i + 1;
  }
  return out;
}

// Only a CNAME owned by the name asked about counts. If one answer holds the chain a to b to c,
// asking for a returns b, not c.
std::optional<std::string> CnameTarget(const net::DnsMessage& msg, std::string_view owner) {
  for (const auto& rr : msg.answer) {
    if (rr.type == net::kDnsTypeCNAME && SameName(rr.name, owner)) return rr.Target();
  }
  return std::nullopt;
}

// Tries the name and then each parent until one returns a usable SOA record; that record's owner
// is the zone.
core::Result<ZoneEntry> FetchSoa(const std::string& fqdn,
                                 const std::vector<std::string>& nameservers) {
  std::optional<net::DnsMessage> last_response;
  std::optional<core::Error> last_error;
  for (const auto& domain : NameAndParents(Fqdn(fqdn))) {
    auto r = net::DnsQuery(domain, net::kDnsTypeSOA, nameservers);
    if (!r) {
      // At most one of last_response and last_error is set, so the final error describes the last
      // name tried and not a mix of several.
      last_response.reset();
      last_error = r.error();
      continue;
    }
    last_response = *r;
    last_error.reset();
    // A name that does not exist may still have an existing parent, which is usual before a
    // challenge record is published. Other error codes end the walk, because going on to the
    // parent could name a zone too high up.
    if (r->rcode == net::kDnsRcodeNameError) continue;
    if (r->rcode != net::kDnsRcodeSuccess) {
      return core::Fail(net::DnsError{
          .message = core::Sprintf("unexpected response for '%s'", domain), .response = *r}
                            .ToError());
    }
    // A CNAME cannot live at a zone apex, so a name that has one is not the zone.
    const bool has_cname = std::any_of(r->answer.begin(), r->answer.end(), [](const auto& rr) {
      return rr.type == net::kDnsTypeCNAME;
    });
    if (r->answer.empty() || has_cname) continue;
    for (const auto& rr : r->answer) {
      // SOA data starts with primary server, mailbox, serial and refresh, so index 3 is the
      // refresh interval and a shorter record cannot be used.
      if (rr.type != net::kDnsTypeSOA || rr.fields.size() < 4) continue;
      // Stays 0 if the text is not a number, so such an entry expires at once. A refresh of 3600
      // keeps the zone for an hour.
      uint32_t refresh = 0;
      const std::string& text = rr.fields[3];
      std::from_chars(text.data(), text.data() + text.size(), refresh);
      return ZoneEntry{rr.name, rr.Target(), Clock::now() + std::chrono::seconds(refresh)};
    }
  }
  return core::Fail(net::DnsError{
      .message = core::Sprintf("could not find the start of authority for '%s'", fqdn),
      .response = last_response,
      .cause = last_error}
                        .ToError());
}

// Authoritative servers are named by host; their addresses come from the recursive servers
// (A, then AAAA), never from the machine's resolver.
core::Result<std::vector<std::string>> ResolveThroughRecursive(std::string_view host) {
  const auto servers = RecursiveNameservers();
  std::vector<std::string> addresses;
  std::optional<core::Error> error;
  for (const uint16_t type : {net::kDnsTypeA, net::kDnsTypeAAAA}) {
    auto r = net::DnsQuery(host, type, servers);
    if (!r) {
      // Remembered but not returned yet: a failed AAAA query does not matter if the A query gave
      // addresses, and the other way round.
      error = r.error();
      continue;
    }
    for (const auto& rr : r->answer) {
      // The answer may also hold the CNAMEs that led to the address, so other record types are
      // left out.
      if (rr.type == type) addresses.push_back(rr.Target());
    }
  }
  if (!addresses.empty()) return addresses;
  if (error) return core::Fail(*error);
  return core::Fail(core::Sprintf("lookup %s: no such host", host));
}

// The resolver callback is set whatever the recursion flag, so a server's host name is looked up
// through the recursive servers in both cases.
net::DnsQueryOptions AuthoritativeOptions(bool recursive) {
  return {.recursive = recursive, .resolve_host = ResolveThroughRecursive};
}

// The TXT record `value` at `fqdn` on every server (non-recursive queries); `add_port` gives
// bare host names port 53.
core::Result<bool> CheckNameserversPropagation(std::string_view fqdn, std::string_view value,
                                               const std::vector<std::string>& nameservers,
                                               bool add_port) {
  for (const auto& name : nameservers) {
    const std::string ns = add_port ? net::JoinHostPort(name, kDefaultPort) : name;
    core::progress::WaitingAt(ShownName(name));  // the server that keeps a propagation wait going
    // Bare host names come from NS records and need the resolver callback; entries of the
    // recursive list already carry a port and use the default lookup.
    const net::DnsQueryOptions options =
        add_port ? AuthoritativeOptions(false) : net::DnsQueryOptions{.recursive = false};
    auto r = net::DnsQuery(fqdn, net::kDnsTypeTXT, {ns}, options);
    // The first server that fails ends the check, as every server has to return the value. The
    // result is therefore either true or an error naming that server.
    if (!r) return core::Fail(r.error());
    if (r->rcode != net::kDnsRcodeSuccess) {
      return core::Fail(
          core::Errorf("NS %s returned %s for %s", ns, net::DnsRcodeName(r->rcode), fqdn));
    }
    std::vector<std::string> records;
    bool found = false;
    for (const auto& rr : r->answer) {
      if (rr.type != net::kDnsTypeTXT) continue;
      // One TXT record can be split into several strings, so they are joined before the
      // comparison. A name may hold several TXT records, for instance from two challenges at once,
      // and one match is enough.
      records.push_back(rr.JoinedTxt());
      if (records.back() == value) {
        found = true;
        break;
      }
    }
    if (!found) {
      std::string seen;
      // Lists what the server did return, for the error only: records "x" and "y" appear as "x
      // ,y".
      for (size_t i = 0; i < records.size(); ++i) seen += (i > 0 ? " ," : "") + records[i];
      return core::Fail(
          core::Errorf("NS %s did not return the expected TXT record [fqdn: %s, value: %s]: %s", ns,
                       fqdn, value, seen));
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> RecursiveNameservers() {
  auto& list = Servers();
  std::lock_guard lock(list.mutex);
  // Returns a copy made under the lock, so callers can run slow queries while another thread
  // replaces the list.
  return list.servers;
}

void SetRecursiveNameservers(const std::vector<std::string>& servers) {
  // Parsed before the lock is taken, so the lock covers only the swap.
  auto parsed = ParseNameservers(servers);
  auto& list = Servers();
  std::lock_guard lock(list.mutex);
  list.servers = std::move(parsed);
}

std::string ShownName(std::string_view fqdn) {
  if (fqdn.ends_with('.')) fqdn.remove_suffix(1);
  return std::string(fqdn);
}

std::vector<std::string> ParseNameservers(const std::vector<std::string>& servers) {
  std::vector<std::string> out;
  out.reserve(servers.size());
  for (const auto& server : servers) {
    out.push_back(net::SplitHostPort(server) ? server : net::JoinHostPort(server, kDefaultPort));
  }
  return out;
}

std::string UpdateDomainWithCName(std::string_view fqdn) {
  std::string name(fqdn);
  const auto servers = RecursiveNameservers();
  for (int step = 0; step < kMaxCnameSteps; ++step) {
    auto r = net::DnsQuery(name, net::kDnsTypeCNAME, servers);
    // Failure is not reported: the caller gets the last name reached, which is the original one if
    // the first query fails.
    if (!r || r->rcode != net::kDnsRcodeSuccess) break;
    auto target = CnameTarget(*r, name);
    if (!target) break;
    LogInfo(core::Sprintf("Found CNAME entry for %q: %q", name, *target));
    name = std::move(*target);
  }
  return name;
}

core::Result<std::string> FindZoneByFqdn(std::string_view fqdn) {
  return FindZoneByFqdnCustom(fqdn, RecursiveNameservers());
}

core::Result<std::string> FindZoneByFqdnCustom(std::string_view fqdn,
                                               const std::vector<std::string>& nameservers) {
  const std::string key(fqdn);
  auto& cache = Zones();
  {
    std::lock_guard lock(cache.mutex);
    auto it = cache.entries.find(key);
    // The key holds only the name, so a live entry is returned whichever name servers were passed
    // in.
    if (it != cache.entries.end() && Clock::now() < it->second.expires) return it->second.zone;
  }
  // Fetched without the lock: lookups for other names need not wait for this one.
  auto entry = FetchSoa(key, nameservers);
  // Failures are not cached, so the next call queries again.
  if (!entry) return core::Fail(core::Errorf("[fqdn=%s] %w", fqdn, entry.error()));
  std::lock_guard lock(cache.mutex);
  // Two threads may have fetched the same name at once; the later store simply replaces the
  // earlier one.
  cache.entries[key] = *entry;
  return entry->zone;
}

void ClearZoneCache() {
  auto& cache = Zones();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}

core::Result<std::string> ExtractSubDomain(std::string_view domain, std::string_view zone) {
  const std::string canon_domain = Fqdn(domain);
  const std::string canon_zone = Fqdn(zone);
  if (canon_domain == canon_zone) {
    return core::Fail(core::Sprintf(
        "no subdomain because the domain and the zone are identical: %s", canon_domain));
  }
  const std::string lower_domain = core::AsciiLower(canon_domain);
  const std::string lower_zone = core::AsciiLower(canon_zone);
  // The root zone has no label to cut off, so only the final dot goes: "example.org." gives
  // "example.org".
  if (lower_zone == ".") return canon_domain.substr(0, canon_domain.size() - 1);
  // The leading dot makes the match fall on a label boundary: "badexample.org." is not under
  // "example.org.".
  const std::string suffix = "." + lower_zone;
  if (lower_domain == lower_zone) {
    // The same name in another case: nothing in front of the zone.
    return core::Fail(core::Sprintf(
        "no subdomain because the domain and the zone are identical: %s", canon_domain));
  }
  if (!lower_domain.ends_with(suffix)) {
    return core::Fail(core::Sprintf("%s is not a subdomain of %s", canon_domain, canon_zone));
  }
  return canon_domain.substr(0, canon_domain.size() - suffix.size());
}

core::Result<std::vector<std::string>> LookupNameservers(std::string_view fqdn) {
  auto zone = FindZoneByFqdn(fqdn);
  if (!zone) return core::Fail(core::Errorf("could not find zone: %w", zone.error()));
  auto r = net::DnsQuery(*zone, net::kDnsTypeNS, RecursiveNameservers());
  if (!r) return core::Fail(core::Errorf("NS call failed: %w", r.error()));
  std::vector<std::string> servers;
  for (const auto& rr : r->answer) {
    if (rr.type == net::kDnsTypeNS) servers.push_back(core::AsciiLower(rr.Target()));
  }
  // Callers rely on a non-empty list: CheckNameserversPropagation would return true for an empty
  // one, and CheckDnsPropagationCustom takes the first entry unchecked.
  if (servers.empty()) {
    return core::Fail(
        core::Sprintf("[zone=%s] could not determine authoritative nameservers", *zone));
  }
  return servers;
}

core::Result<bool> CheckDnsPropagation(std::string_view fqdn, std::string_view value,
                                       const PropagationRequirements& req) {
  auto r = net::DnsQuery(fqdn, net::kDnsTypeTXT, RecursiveNameservers());
  if (!r) return core::Fail(core::Errorf("initial recursive nameserver: %w", r.error()));
  std::string name(fqdn);
  if (r->rcode == net::kDnsRcodeSuccess) {
    // From here on the checks use the CNAME's target, because that is where the TXT record lives.
    // Only one step is followed.
    if (auto target = CnameTarget(*r, name)) name = std::move(*target);
  }

  if (req.recursive) {
    auto ok = CheckNameserversPropagation(name, value, RecursiveNameservers(), false);
    if (!ok) return core::Fail(core::Errorf("recursive nameservers: %w", ok.error()));
  }
  // With both requirements off, it is enough that the first query was answered, whatever the
  // answer held.
  if (!req.authoritative) return true;

  auto authoritative = LookupNameservers(name);
  if (!authoritative) return core::Fail(authoritative.error());
  auto found = CheckNameserversPropagation(name, value, *authoritative, true);
  if (!found) return core::Fail(core::Errorf("authoritative nameservers: %w", found.error()));
  return *found;
}

core::Result<bool> CheckDnsPropagationCustom(std::string_view /*domain*/, std::string_view fqdn,
                                             std::string_view value, std::string_view type,
                                             const PropagationRequirements& req) {
  if (type != "CNAME") return CheckDnsPropagation(fqdn, value, req);

  auto authoritative = LookupNameservers(fqdn);
  if (!authoritative) return core::Fail(authoritative.error());
  const std::string ns = net::JoinHostPort(authoritative->front(), kDefaultPort);
  core::progress::WaitingAt(ShownName(authoritative->front()));
  auto r = net::DnsQuery(fqdn, net::kDnsTypeCNAME, {ns}, AuthoritativeOptions(true));
  if (!r) return core::Fail(core::Errorf("initial recursive nameserver: %w", r.error()));
  if (r->rcode != net::kDnsRcodeSuccess) {
    return core::Fail(
        core::Errorf("NS %s returned %s for %s", ns, net::DnsRcodeName(r->rcode), fqdn));
  }
  if (r->answer.empty()) {
    return core::Fail(core::Errorf("NS %s returned no CNAME record for %s", ns, fqdn));
  }
  // Only the first record of the answer is examined; any other type there is an error that quotes
  // the record.
  const auto& first = r->answer.front();
  if (first.type != net::kDnsTypeCNAME) {
    return core::Fail(core::Errorf("NS %s returned %s for %s", ns, first.text, fqdn));
  }
  const std::string target = first.Target();
  // Targets in DNS answers usually end in a dot while the wanted value may not, so "t.example"
  // also matches "t.example.".
  if (target == value || target == std::string(value) + ".") return true;
  return core::Fail(core::Errorf("NS %s returned %s for %s", ns, target, fqdn));
}

}  // namespace quillon::acme

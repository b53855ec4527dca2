/*
 * Plays Route 53 and the AssumeRole call of STS on one loopback server, told apart by the path.
 * The handler set up in the constructor locks the state, checks the Signature Version 4 header,
 * spends a forced refusal if one is due, then routes the request to a State method. That method
 * returns XML or a Refusal, and either way the reply step records the Call that tests read back.
 * Accepted changes replace the stored record sets and are mirrored into knot for public zones; the
 * destructor withdraws them. State methods take no lock themselves and count on the caller holding
 * the mutex.
 */
#include "fakes/route53.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <regex>
#include <set>
#include <variant>

#include "core/ascii.h"
#include "fakes/stand_in_kit.h"

// What the vendor's documents leave open and this stand-in guesses:
// - The refusal texts for a stale or early signature, a wrong scope and an unknown key follow the
//   texts AWS services are commonly seen to answer; Route 53 answers them with status 403.
// - Route 53 sorts record sets by type within a name; taken here as alphabetical.
// - A CNAME set with more than one value is refused with a text modelled on the others.
// - STS answers for the account "123456789012" and its user "quillon-test".

namespace quillon::fakes {
namespace {

constexpr char kRoute53Namespace[] = "https://route53.amazonaws.com/doc/2013-04-01/";
constexpr char kStsNamespace[] = "https://sts.amazonaws.com/doc/2011-06-15/";
constexpr char kApi[] = "/2013-04-01/";
// Seconds allowed on either side of the clock. The comparisons are strict, so a signature exactly
// 300 seconds off still passes.
constexpr int64_t kMaxSkew = 5 * 60;
// Matched exactly, so a lower-case type is refused both in a listing and in a change.
const std::set<std::string> kTypes = {"SOA",   "A",    "TXT",   "NS",   "CNAME", "MX",
                                      "NAPTR", "PTR",  "SRV",   "SPF",  "AAAA",  "CAA",
                                      "DS",    "TLSA", "SSHFP", "SVCB", "HTTPS"};

// The error side of an Answer. When batch is filled, the reply is an InvalidChangeBatch document
// made of those messages, and code then shows up just in the recorded Call.
struct Refusal {
  int status = 400;
  std::string code{};
  std::string message{};
  std::vector<std::string> batch{};  // InvalidChangeBatch: its messages
};

Refusal Forbidden(std::string code, std::string message) {
  return {403, std::move(code), std::move(message), {}};
}

Refusal SignatureMismatch(std::string message) {
  return Forbidden("SignatureDoesNotMatch", std::move(message));
}

std::string RequestId() {
  // Shared by every server in the process, whose handlers hold different mutexes, hence atomic.
  // Two servers running side by side never hand out the same ID.
  static std::atomic<int> counter{0};
  char id[64];
  std::snprintf(id, sizeof id, "7d1f0a2e-53b4-4c8e-9a61-%012d", counter++);
  return id;
}

std::string AmzTime(int64_t seconds, const char* format = "%Y%m%dT%H%M%SZ") {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  // The longest format used here yields 24 characters, such as "2030-01-02T03:04:05.000Z". A
  // longer one must still fit with its terminator, because strftime leaves the buffer undefined
  // when it does not.
  char text[32];
  std::strftime(text, sizeof text, format, &utc);
  return text;
}

// Lower case with a trailing dot.
std::string Fqdn(std::string_view name) {
  std::string fqdn = core::AsciiLower(name);
  if (!fqdn.ends_with('.')) fqdn += '.';
  return fqdn;
}

// "www.example.test." -> "test.example.www": the order Route 53 lists names in.
std::string ReversedLabels(std::string_view fqdn) {
  // Going through Fqdn first makes the key independent of case and of the trailing dot, so a query
  // for "Example.test" and a stored "example.test." compare equal.
  std::vector<std::string> labels = Split(Fqdn(fqdn), '.');
  std::reverse(labels.begin(), labels.end());
  std::string key;
  for (const std::string& label : labels) {
    if (label.empty()) continue;
    if (!key.empty()) key += '.';
    key += label;
  }
  return key;
}

// A name the way Route 53 answers it: characters outside a-z 0-9 - _ . as "\NNN" (octal).
std::string AnswerName(std::string_view fqdn) {
  std::string out;
  for (const char ch : fqdn) {
    // Without the cast a byte above 127 could be negative and print as a long sign-extended octal
    // number. With it each escape has three digits: "*" is 42, answered as "\052".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.') {
      out += ch;
    } else {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    }
  }
  return out;
}

// A header value as Signature Version 4 signs it.
std::string Folded(const std::string& value) {
  std::string folded;
  // Outer whitespace goes and runs of spaces shrink to one, so "a   b " is signed as "a b". The
  // client must fold the same way or its signature will differ.
  for (const char c : Trimmed(value)) {
    if (c == ' ' && !folded.empty() && folded.back() == ' ') continue;
    folded += c;
  }
  return folded;
}

// The canonical URI: the path as received, encoded once more ("/" kept).
std::string CanonicalUriOf(std::string_view path) {
  std::string uri;
  // Encoding applies to the percent sign too: a path holding "%2A" is signed as "%252A". An empty
  // path is signed as "/".
  for (const char c : path) uri += c == '/' ? std::string("/") : Rfc3986(std::string_view(&c, 1));
  return uri.empty() ? "/" : uri;
}

// The text of a TXT value in presentation form: its quoted strings joined, "\"", "\\" and
// "\DDD" undone.
std::string TxtText(const std::string& value) {
  // Walks the value once, with quoted telling whether plain characters count. Blanks between
  // strings are dropped, so "ab" "cd" in two quoted strings gives abcd.
  std::string text;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && i + 1 < value.size()) {
      if (i + 3 < value.size() && std::isdigit(static_cast<unsigned char>(value[i + 1])) &&
          std::isdigit(static_cast<unsigned char>(value[i + 2])) &&
          std::isdigit(static_cast<unsigned char>(value[i + 3]))) {
        // The three digits are read as a decimal byte value, so "\065" gives "A". Skipping three
        // here and one in the loop header steps over the whole escape.
        text += static_cast<char>(std::stoi(value.substr(i + 1, 3)));
        i += 3;
      } else {
        text += value[++i];
      }
    } else if (quoted) {
      text += c;
    }
  }
  return text;
}

int IntParam(const std::map<std::string, std::string>& query, const std::string& name,
             int fallback) {
  const auto it = query.find(name);
  // An empty value counts as absent. Text that is no number becomes 0 through atoi, which the
  // range check for zones then refuses.
  if (it == query.end() || it->second.empty()) return fallback;
  return std::atoi(it->second.c_str());
}

std::string Param(const std::map<std::string, std::string>& query, const std::string& name) {
  const auto it = query.find(name);
  return it == query.end() ? "" : it->second;
}

}  // namespace

std::string Route53Server::Call::Query(const std::string& name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return "";
}

// Everything the server knows, behind one mutex. The handler holds it for a whole request and the
// public methods for their own duration, so the methods here can read and change members freely
// but must not lock again.
struct Route53Server::State {
  struct Secret {
    std::string secret_key;
    std::string session_token;  // temporary keys only
  };
  struct Role {
    std::string arn;
    // Compared with the ExternalId sent, where a missing one reads as "". A role stored with ""
    // therefore accepts callers that send none.
    std::string external_id;
  };
  using Answer = std::variant<std::string, Refusal>;  // XML body, or a refusal

  Options options;
  mutable std::mutex mutex;
  std::vector<Zone> zones;
  // Sets of all zones in one list, told apart by zone_id. Names are stored as Fqdn leaves them, in
  // lower case with a trailing dot, which lets the rest of the code compare them directly.
  std::vector<RecordSet> sets;
  std::map<std::string, int> pending_left;  // change ID -> GetChange reads still PENDING
  std::map<std::string, Secret> keys;       // access key -> its secret
  std::vector<Role> roles;
  std::vector<Call> calls;
  // Counts down once per request that passes the signature check.
  int refusals_left = 0;
  std::string refusal_code;
  // One sequence for zones, changes and temporary access keys. If the first zone takes 1, the
  // first change after it takes 2, so tests should use the IDs they are given and not predict
  // them.
  int next_id = 1;

  // The offset moves the signature check, SubmittedAt and Expiration together, so a test can make
  // a client's clock look wrong without touching the system clock.
  int64_t Now() const { return NowSeconds() + options.clock_offset; }

  // The pointer goes stale once zones grows. AddZone takes the mutex the handler holds, so the
  // pointer stays good for the length of a request.
  const Zone* FindZone(const std::string& id) const {
    for (const Zone& z : zones) {
      if (z.id == id) return &z;
    }
    return nullptr;
  }

  // Adds or removes a set's values in knot, for public zones.
  void Publish(const RecordSet& set, bool add) const {
    // The zone must exist before its sets are published: for an unknown zone_id, as for a private
    // zone, nothing reaches knot.
    const Zone* zone = FindZone(set.zone_id);
    if (options.knot == nullptr || zone == nullptr || zone->private_zone) return;
    for (const std::string& value : set.values) {
      // Sets hold TXT values quoted, as the API carries them, while knot is given the bare text.
      const std::string rdata = set.type == "TXT" ? TxtText(value) : value;
      PublishInKnot(options.knot, add, set.name, set.type, static_cast<int>(set.ttl), rdata);
    }
  }

  // The signature checks; nullopt when the request is signed by a known key for `service` in
  // `region`.
  std::optional<Refusal> CheckSignature(const httplib::Request& req, const std::string& service,
                                        const std::string& region, Call& call) const {
    // The first check that fails decides the answer. Form and key come before the clock and the
    // scope, and the signature itself comes last, so a signature mismatch means that the rest was
    // in order.
    const std::string auth = req.get_header_value("Authorization");
    if (auth.empty())
      return Forbidden("MissingAuthenticationToken", "Missing Authentication Token");
    const std::string algorithm = "AWS4-HMAC-SHA256 ";
    if (!auth.starts_with(algorithm)) {
      return Forbidden("IncompleteSignature", "Unsupported AWS 'algorithm': " + auth);
    }
    std::map<std::string, std::string> parts;
    // The remainder reads "Credential=..., SignedHeaders=..., Signature=...", in any order. Only
    // the first "=" of an item separates name from value, so later ones stay in the value.
    for (const std::string& item : Split(std::string_view(auth).substr(algorithm.size()), ',')) {
      const std::string field = Trimmed(item);
      const auto eq = field.find('=');
      if (eq != std::string::npos) parts[field.substr(0, eq)] = field.substr(eq + 1);
    }
    // A missing Credential reads as an empty string and fails the size check. A good one such as
    // "KEY/20300102/us-east-1/route53/aws4_request" yields key, date, region, service and
    // terminator at 0 to 4.
    const std::vector<std::string> scope = Split(parts["Credential"], '/');
    if (scope.size() != 5 || scope[4] != "aws4_request") {
      return Forbidden("IncompleteSignature",
                       "Credential must have exactly 5 slash-delimited elements, e.g. "
                       "keyid/date/region/service/term, got '" +
                           parts["Credential"] + "'");
    }
    // Set before the lookup, so that the recorded call shows even a key that turns out to be
    // unknown.
    call.access_key = scope[0];
    const auto key = keys.find(scope[0]);
    if (key == keys.end()) {
      return Forbidden("InvalidClientTokenId",
                       "The security token included in the request is invalid.");
    }

    const std::vector<std::string> signed_names = Split(parts["SignedHeaders"], ';');
    // The comparison is exact, so the client has to list header names in lower case, as Signature
    // Version 4 asks.
    const auto is_signed = [&](const std::string& name) {
      return std::find(signed_names.begin(), signed_names.end(), name) != signed_names.end();
    };
    if (!is_signed("host")) {
      return Forbidden("IncompleteSignature",
                       "'Host' must be a 'SignedHeader' in the AWS "
                       "Authorization.");
    }
    const std::string amz_date = req.get_header_value("X-Amz-Date");
    const int64_t date = ParseUtc(amz_date, "%Y%m%dT%H%M%SZ");
    // A negative time stands for a date that is missing or cannot be read. A date outside the
    // signed headers is refused too, since it could be changed without breaking the signature.
    if (date < 0 || !is_signed("x-amz-date")) {
      return Forbidden("IncompleteSignature",
                       "Authorization header requires existence of either a 'X-Amz-Date' or a "
                       "'Date' header.");
    }
    const std::string token = req.get_header_value("X-Amz-Security-Token");
    // One comparison covers both kinds of key. A permanent key stores "" and so is refused if a
    // token comes along; a temporary key is refused if its token is missing or altered.
    if (token != key->second.session_token ||
        (!token.empty() && !is_signed("x-amz-security-token"))) {
      return Forbidden("InvalidClientTokenId",
                       "The security token included in the request is invalid.");
    }
    // Read once, so both limits and the texts agree on the time. At 12:00:00 a date of 11:54:59
    // has expired, while 11:55:00 and 12:05:00 still pass.
    const int64_t now = Now();
    if (date < now - kMaxSkew) {
      return SignatureMismatch("Signature expired: " + amz_date + " is now earlier than " +
                               AmzTime(now - kMaxSkew) + " (" + AmzTime(now) + " - 5 min.)");
    }
    if (date > now + kMaxSkew) {
      return SignatureMismatch("Signature not yet current: " + amz_date + " is still later than " +
                               AmzTime(now + kMaxSkew) + " (" + AmzTime(now) + " + 5 min.)");
    }
    // The first eight characters of "20300102T030405Z" are the day, "20300102". The signing key is
    // derived from the scope's day, so the two must agree.
    if (scope[1] != amz_date.substr(0, 8)) {
      return SignatureMismatch(
          "Date in Credential scope does not match YYYYMMDD from ISO-8601 version of date from "
          "HTTP: '" +
          scope[1] + "' != '" + amz_date.substr(0, 8) + "', from '" + amz_date + "'.");
    }
    if (scope[2] != region) {
      return SignatureMismatch("Credential should be scoped to a valid region. ");
    }
    if (scope[3] != service) {
      return SignatureMismatch("Credential should be scoped to correct service: '" + service +
                               "'. ");
    }

    // Lines follow the order of SignedHeaders as sent, because the client hashed them in that
    // order. A header that is listed but absent adds a line with an empty value.
    std::string header_lines;
    for (const std::string& name : signed_names) {
      header_lines += name + ":" + Folded(req.get_header_value(name.c_str())) + "\n";
    }
    // header_lines already ends in a newline, so the one added after it makes the blank line the
    // canonical form requires. The hash is taken over the body that arrived, which exposes a
    // client that signed a different payload.
    const std::string canonical = req.method + "\n" + CanonicalUriOf(PathOf(req.target)) + "\n" +
                                  CanonicalQueryOf(req.target) + "\n" + header_lines + "\n" +
                                  parts["SignedHeaders"] + "\n" + Sha256Hex(req.body);
    const std::string credential_scope = scope[1] + "/" + region + "/" + service + "/aws4_request";
    const std::string to_sign =
        "AWS4-HMAC-SHA256\n" + amz_date + "\n" + credential_scope + "\n" + Sha256Hex(canonical);
    // The key is a chain: the secret keys a hash of the day, that result keys the region, then the
    // service, then the terminator. Intermediate results must stay raw bytes; hex text would lead
    // to another key.
    std::string signing_key = HmacSha256Bytes("AWS4" + key->second.secret_key, scope[1]);
    for (const std::string& step : {region, service, std::string("aws4_request")}) {
      signing_key = HmacSha256Bytes(signing_key, step);
    }
    if (parts["Signature"] != HmacSha256Hex(signing_key, to_sign)) {
      return SignatureMismatch(
          "The request signature we calculated does not match the signature you provided. Check "
          "your AWS Secret Access Key and signing method. Consult the service documentation for "
          "details.");
    }
    return std::nullopt;
  }

  Answer ListHostedZonesByName(const std::map<std::string, std::string>& query) const {
    const int max_items = IntParam(query, "maxitems", 100);
    if (max_items < 1 || max_items > 100) {
      return Refusal{400, "InvalidInput", "maxitems must be between 1 and 100", {}};
    }
    std::vector<Zone> sorted = zones;
    // The ID breaks ties between zones of the same name, such as a public and a private one, so
    // the order is the same on every call.
    std::sort(sorted.begin(), sorted.end(), [](const Zone& a, const Zone& b) {
      return std::pair(ReversedLabels(a.name), a.id) < std::pair(ReversedLabels(b.name), b.id);
    });
    const std::string dns_name = Param(query, "dnsname");
    const std::string start = dns_name.empty() ? "" : ReversedLabels(dns_name);
    std::string rows;
    int count = 0;
    bool truncated = false;
    std::string next_name, next_id;
    for (const Zone& z : sorted) {
      if (ReversedLabels(z.name) < start) continue;
      // Tested before the row is added, so the first zone beyond the page is what marks the list
      // as truncated and supplies the Next fields. A list that fits the page exactly is not
      // truncated.
      if (count == max_items) {
        truncated = true;
        next_name = z.name;
        next_id = z.id;
        break;
      }
      ++count;
      rows += "<HostedZone>" + XmlElement("Id", "/hostedzone/" + z.id) +
              XmlElement("Name", AnswerName(z.name)) +
              XmlElement("CallerReference", "ref-" + z.id) + "<Config>" +
              XmlElement("Comment", "") +
              XmlElement("PrivateZone", z.private_zone ? "true" : "false") + "</Config>" +
              XmlElement("ResourceRecordSetCount", "2") + "</HostedZone>";
    }
    std::string xml = "<ListHostedZonesByNameResponse xmlns=\"" + std::string(kRoute53Namespace) +
                      "\"><HostedZones>" + rows + "</HostedZones>";
    if (!dns_name.empty()) xml += XmlElement("DNSName", dns_name);
    xml += XmlElement("IsTruncated", truncated ? "true" : "false");
    if (truncated)
      xml += XmlElement("NextDNSName", next_name) + XmlElement("NextHostedZoneId", next_id);
    return xml + XmlElement("MaxItems", std::to_string(max_items)) +
           "</ListHostedZonesByNameResponse>";
  }

  Answer ListResourceRecordSets(const Zone& zone,
                                const std::map<std::string, std::string>& query) const {
    const std::string name = Param(query, "name");
    const std::string type = Param(query, "type");
    if (!type.empty() && name.empty()) {
      return Refusal{400, "InvalidInput", "The input is not valid: type requires name", {}};
    }
    if (!type.empty() && !kTypes.contains(type)) {
      return Refusal{400, "InvalidInput", "Invalid type: " + type, {}};
    }
    const int max_items = IntParam(query, "maxitems", 300);
    std::vector<RecordSet> sorted;
    for (const RecordSet& s : sets) {
      if (s.zone_id == zone.id) sorted.push_back(s);
    }
    // Sorting and the start test share this key. They have to agree, or a page could begin in the
    // wrong place.
    const auto key = [](const RecordSet& s) { return std::pair(ReversedLabels(s.name), s.type); };
    std::sort(sorted.begin(), sorted.end(),
              [&](const RecordSet& a, const RecordSet& b) { return key(a) < key(b); });
    const std::pair<std::string, std::string> start = {name.empty() ? "" : ReversedLabels(name),
                                                       type};
    std::string rows;
    int count = 0;
    // Points into sorted, which is not changed after this and outlives the use below.
    const RecordSet* next = nullptr;
    for (const RecordSet& s : sorted) {
      if (key(s) < start) continue;
      if (count == max_items) {
        next = &s;
        break;
      }
      ++count;
      rows += "<ResourceRecordSet>" + XmlElement("Name", AnswerName(s.name)) +
              XmlElement("Type", s.type) + XmlElement("TTL", std::to_string(s.ttl)) +
              "<ResourceRecords>";
      for (const std::string& value : s.values) {
        rows += "<ResourceRecord>" + XmlElement("Value", value) + "</ResourceRecord>";
      }
      rows += "</ResourceRecords></ResourceRecordSet>";
    }
    std::string xml = "<ListResourceRecordSetsResponse xmlns=\"" + std::string(kRoute53Namespace) +
                      "\"><ResourceRecordSets>" + rows + "</ResourceRecordSets>" +
                      XmlElement("IsTruncated", next != nullptr ? "true" : "false");
    if (next != nullptr) {
      xml += XmlElement("NextRecordName", AnswerName(next->name)) +
             XmlElement("NextRecordType", next->type);
    }
    return xml + XmlElement("MaxItems", std::to_string(max_items)) +
           "</ListResourceRecordSetsResponse>";
  }

  // One change applied to `next`, or the reason it cannot be.
  static std::optional<std::string> Apply(std::vector<RecordSet>& next, const Zone& zone,
                                          const std::string& action, RecordSet set) {
    const std::string described = "[name='" + set.name + "', type='" + set.type + "']";
    // The dot in front of the zone name matters: without it "badexample.test." would pass as a
    // name inside "example.test.".
    if (set.name != zone.name && !set.name.ends_with("." + zone.name)) {
      return "RRSet with DNS name " + set.name + " is not permitted in zone " + zone.name;
    }
    std::set<std::string> seen;
    for (const std::string& value : set.values) {
      // The length test keeps a lone quotation mark from serving as both the opening and the
      // closing one.
      if (set.type == "TXT" && (value.size() < 2 || value.front() != '"' || value.back() != '"')) {
        return "Invalid Resource Record: 'FATAL problem: InvalidCharacterString (Value should be "
               "enclosed in quotation marks) encountered with '" +
               value + "''";
      }
      if (!seen.insert(value).second) return "Duplicate Resource Record: '" + value + "'";
    }
    if (set.type == "CNAME" && set.values.size() > 1) {
      return "RRSet of type CNAME with DNS name " + set.name + " contains more than one value";
    }
    // Zone, name and type identify a set. TTL and values are its content, so an UPSERT can change
    // them without creating a second set.
    const auto same = [&](const RecordSet& s) {
      return s.zone_id == set.zone_id && s.name == set.name && s.type == set.type;
    };
    const auto existing = std::find_if(next.begin(), next.end(), same);
    if (action == "DELETE") {
      if (existing == next.end()) {
        return "Tried to delete resource record set " + described + " but it was not found";
      }
      // A DELETE must repeat the stored TTL and values exactly. The multisets make the order
      // irrelevant: "a","b" matches "b","a", but "a" alone does not remove part of the set.
      if (existing->ttl != set.ttl ||
          std::multiset(existing->values.begin(), existing->values.end()) !=
              std::multiset(set.values.begin(), set.values.end())) {
        return "Tried to delete resource record set " + described +
               " but the values provided do not match the current values";
      }
      next.erase(existing);
      return std::nullopt;
    }
    // UPSERT passes here and replaces the set further down.
    if (action == "CREATE" && existing != next.end()) {
      return "Tried to create resource record set " + described + " but it already exists";
    }
    // A CNAME tolerates no other type at its name, in either direction. The check looks at next,
    // so a batch that deletes the A set and then creates the CNAME passes, while the reverse order
    // is refused.
    for (const RecordSet& other : next) {
      if (other.zone_id != set.zone_id || other.name != set.name || other.type == set.type) {
        continue;
      }
      if (set.type == "CNAME") {
        return "RRSet of type CNAME with DNS name " + set.name +
               " is not permitted as it conflicts with other records with the same DNS name in "
               "zone " +
               zone.name;
      }
      if (other.type == "CNAME") {
        return "RRSet of type " + set.type + " with DNS name " + set.name +
               " is not permitted because a conflicting RRSet of type CNAME with the same DNS "
               "name already exists in zone " +
               zone.name;
      }
    }
    // The whole set is replaced, not merged. An UPSERT that leaves out one of the old values
    // thereby removes it.
    if (existing != next.end()) {
      *existing = std::move(set);
    } else {
      next.push_back(std::move(set));
    }
    return std::nullopt;
  }

  Answer ChangeResourceRecordSets(const Zone& zone, const std::string& body) {
    pugi::xml_document doc;
    // pugixml lets a null node be asked for children and gives null back. Broken XML, another root
    // element and a missing ChangeBatch therefore all end at the single test below.
    const pugi::xml_node root = doc.load_buffer(body.data(), body.size())
                                    ? doc.child("ChangeResourceRecordSetsRequest")
                                    : pugi::xml_node();
    const pugi::xml_node batch = root.child("ChangeBatch");
    if (!batch || !batch.child("Changes").child("Change")) {
      return Refusal{400, "InvalidInput", "Invalid XML ; the request holds no change batch", {}};
    }
    // Changes are tried on a copy, so a batch takes effect as a whole or not at all. Each change
    // sees the result of those before it.
    std::vector<RecordSet> next = sets;
    std::vector<std::string> problems;
    for (const pugi::xml_node change : batch.child("Changes").children("Change")) {
      const std::string action = change.child_value("Action");
      const pugi::xml_node node = change.child("ResourceRecordSet");
      // The name is normalised here so that it compares with stored names. A missing TTL becomes
      // -1, which the check below turns into a refusal.
      RecordSet set{zone.id,
                    Fqdn(node.child_value("Name")),
                    node.child_value("Type"),
                    node.child("TTL").text().as_llong(-1),
                    {}};
      for (const pugi::xml_node record : node.child("ResourceRecords").children("ResourceRecord")) {
        set.values.emplace_back(record.child_value("Value"));
      }
      if (action != "CREATE" && action != "DELETE" && action != "UPSERT") {
        return Refusal{400, "InvalidInput", "Invalid XML ; unknown action '" + action + "'", {}};
      }
      if (!kTypes.contains(set.type)) {
        return Refusal{400, "InvalidInput", "Invalid XML ; unknown type '" + set.type + "'", {}};
      }
      if (set.ttl < 0 || set.values.empty()) {
        return Refusal{400,
                       "InvalidInput",
                       "Invalid request: Expected exactly one of [AliasTarget, all of [TTL, and "
                       "ResourceRecords]], but found none in Change with [Action=" +
                           action + ", Name=" + set.name + ", Type=" + set.type +
                           ", SetIdentifier=null]",
                       {}};
      }
      // Conflicts are collected and the loop goes on, so one answer can report several. A
      // malformed change, in contrast, ends the request at once.
      if (auto problem = Apply(next, zone, action, std::move(set))) problems.push_back(*problem);
    }
    if (!problems.empty()) return Refusal{400, "InvalidChangeBatch", "", problems};

    // Knot is given the difference: the sets that went or changed, then those that came.
    const auto same = [](const RecordSet& a, const RecordSet& b) {
      return a.zone_id == b.zone_id && a.name == b.name && a.type == b.type && a.ttl == b.ttl &&
             a.values == b.values;
    };
    const auto contains = [&](const std::vector<RecordSet>& in, const RecordSet& set) {
      return std::any_of(in.begin(), in.end(), [&](const RecordSet& s) { return same(s, set); });
    };
    // Old sets leave before new ones come because a changed set counts as both. Going from values
    // a, b to b, c the other way round would add b and c, then withdraw a and b, and lose b.
    for (const RecordSet& old : sets) {
      if (!contains(next, old)) Publish(old, false);
    }
    for (const RecordSet& now : next) {
      if (!contains(sets, now)) Publish(now, true);
    }
    // Replaced after both loops, which still need the former content to find the difference.
    sets = std::move(next);
    char id[32];
    std::snprintf(id, sizeof id, "C%012dROUTE", next_id++);
    // The answer to the change itself says PENDING in any case. With pending_reads at 2, the next
    // two GetChange calls say PENDING as well and the third says INSYNC.
    pending_left[id] = options.pending_reads;
    return "<ChangeResourceRecordSetsResponse xmlns=\"" + std::string(kRoute53Namespace) + "\">" +
           ChangeInfo(id, "PENDING", batch.child_value("Comment")) +
           "</ChangeResourceRecordSetsResponse>";
  }

  std::string ChangeInfo(const std::string& id, const std::string& status,
                         const std::string& comment) const {
    std::string info = "<ChangeInfo>" + XmlElement("Id", "/change/" + id) +
                       XmlElement("Status", status) +
                       XmlElement("SubmittedAt", AmzTime(Now(), "%Y-%m-%dT%H:%M:%S.000Z"));
    if (!comment.empty()) info += XmlElement("Comment", comment);
    return info + "</ChangeInfo>";
  }

  Answer GetChange(const std::string& id) {
    const auto it = pending_left.find(id);
    if (it == pending_left.end()) {
      return Refusal{
          404, "NoSuchChange", "A change with the specified change ID does not exist.", {}};
    }
    std::string status = "INSYNC";
    // Progress is counted in reads and not in time, so a test that polls gets the same sequence on
    // each run. Once the count is 0 the change stays INSYNC.
    if (it->second > 0) {
      --it->second;
      status = "PENDING";
    }
    return "<GetChangeResponse xmlns=\"" + std::string(kRoute53Namespace) + "\">" +
           ChangeInfo(id, status, "") + "</GetChangeResponse>";
  }

  Answer AssumeRole(const httplib::Request& req) {
    std::map<std::string, std::string> form;
    // emplace ignores a name that is already there, so the first of a repeated form field wins.
    for (auto& [name, value] : ParsePairs(req.body, true)) form.emplace(name, value);
    const std::string action = Param(form, "Action");
    if (action != "AssumeRole" || Param(form, "Version") != "2011-06-15") {
      return Refusal{
          400,
          "InvalidAction",
          "Could not find operation " + action + " for version " + Param(form, "Version"),
          {}};
    }
    const std::string session = Param(form, "RoleSessionName");
    if (!std::regex_match(session, std::regex(R"([\w+=,.@-]{2,64})"))) {
      return Refusal{400,
                     "ValidationError",
                     "1 validation error detected: Value '" + session +
                         "' at 'roleSessionName' failed to satisfy constraint: Member must "
                         "satisfy regular expression pattern: [\\w+=,.@-]*",
                     {}};
    }
    const std::string arn = Param(form, "RoleArn");
    const auto role =
        std::find_if(roles.begin(), roles.end(), [&](const Role& r) { return r.arn == arn; });
    // An unknown role and a wrong external ID get the same answer, so the client cannot tell from
    // it which of the two was at fault.
    if (role == roles.end() || role->external_id != Param(form, "ExternalId")) {
      return Forbidden("AccessDenied",
                       "User: arn:aws:iam::123456789012:user/quillon-test is not authorized to "
                       "perform: sts:AssumeRole on resource: " +
                           arn);
    }
    char access_key[32];
    std::snprintf(access_key, sizeof access_key, "ASIASTSTEST%09d", next_id++);
    // The token ends in "+/=", characters that URL or form encoding would alter. A client that
    // does not pass it on unchanged fails the token comparison in CheckSignature.
    const Secret secret{"sts-temporary-secret-" + std::string(access_key),
                        "sts-session-token-" + std::string(access_key) + "+/="};
    // From here on CheckSignature knows the key, so the client's next request can be signed with
    // the temporary credentials.
    keys[access_key] = secret;
    // Takes the part after the last slash: "role/team/dns" gives "dns". Without a slash, rfind
    // returns npos, adding 1 wraps to 0, and the whole ARN is used.
    const std::string role_name = arn.substr(arn.rfind('/') + 1);
    return "<AssumeRoleResponse xmlns=\"" + std::string(kStsNamespace) +
           "\"><AssumeRoleResult><Credentials>" + XmlElement("SessionToken", secret.session_token) +
           XmlElement("SecretAccessKey", secret.secret_key) +
           XmlElement("Expiration", AmzTime(Now() + 3600, "%Y-%m-%dT%H:%M:%SZ")) +
           XmlElement("AccessKeyId", access_key) + "</Credentials><AssumedRoleUser>" +
           XmlElement("AssumedRoleId", "AROASTSTEST:" + session) +
           XmlElement("Arn",
                      "arn:aws:sts::123456789012:assumed-role/" + role_name + "/" + session) +
           "</AssumedRoleUser><PackedPolicySize>0</PackedPolicySize></AssumeRoleResult>"
           "<ResponseMetadata>" +
           XmlElement("RequestId", RequestId()) + "</ResponseMetadata></AssumeRoleResponse>";
  }

  // Routes a well-signed Route 53 request.
  Answer Route53(const httplib::Request& req, const std::vector<std::string>& path,
                 const std::map<std::string, std::string>& query, Call& call) {
    // path: "hostedzonesbyname" | "hostedzone", id, "rrset"[, ""] | "change", id
    if (path.size() == 1 && path[0] == "hostedzonesbyname" && req.method == "GET") {
      // The operation is noted before the work is done, here and below, so a call that is then
      // refused still carries its name.
      call.operation = "ListHostedZonesByName";
      return ListHostedZonesByName(query);
    }
    if (path.size() == 2 && path[0] == "change" && req.method == "GET") {
      call.operation = "GetChange";
      return GetChange(path[1]);
    }
    // Accepts the path with and without a trailing slash; the handler turns such a slash into an
    // empty fourth segment.
    const bool rrset = (path.size() == 3 || (path.size() == 4 && path[3].empty())) &&
                       path[0] == "hostedzone" && path[2] == "rrset";
    if (rrset && req.method == "GET") call.operation = "ListResourceRecordSets";
    if (rrset && req.method == "POST") call.operation = "ChangeResourceRecordSets";
    // Also guards the lines below: past this point the path is an rrset path, so path[1] exists
    // and holds the zone ID.
    if (call.operation.empty()) {
      return Refusal{404, "UnknownOperationException", "Unknown operation " + req.method, {}};
    }
    const Zone* zone = FindZone(path[1]);
    if (zone == nullptr) {
      return Refusal{404, "NoSuchHostedZone", "No hosted zone found with ID: " + path[1], {}};
    }
    if (call.operation == "ListResourceRecordSets") return ListResourceRecordSets(*zone, query);
    return ChangeResourceRecordSets(*zone, req.body);
  }
};

Route53Server::Route53Server(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  // The permanent key comes with an empty session token. It is read from state_->options because
  // the parameter has just been moved from.
  state_->keys[state_->options.access_key] = {state_->options.secret_key, ""};
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    State& s = *state_;
    // Held until the reply is complete, so requests run one at a time and a test that adds a zone
    // meanwhile waits.
    std::lock_guard lock(s.mutex);
    Call call{"", req.method, std::string(PathOf(req.target)), {}, req.body, "", 0, ""};
    std::map<std::string, std::string> query;
    // call.query keeps every pair in the order received for the tests, while the map used for
    // routing keeps the first of a repeated name.
    for (auto& [name, value] : ParsePairs(QueryOf(req.target), false)) {
      call.query.emplace_back(name, value);
      query.emplace(name, value);
    }
    // Both services share one URL. STS is called at the root, whereas Route 53 paths start with
    // the API version.
    const bool sts = call.path == "/";
    const char* ns = sts ? kStsNamespace : kRoute53Namespace;
    const std::string request_id = RequestId();
    // Success and refusal both end here. The call is recorded at this point because its operation,
    // error code and status are settled by now.
    const auto reply = [&](int status, const std::string& xml) {
      res.status = status;
      res.set_header("x-amzn-RequestId", request_id);
      res.set_content("<?xml version=\"1.0\"?>\n" + xml, "text/xml");
      call.status = status;
      s.calls.push_back(call);
    };
    const auto refuse = [&](const Refusal& r) {
      call.error_code = r.code;
      if (!r.batch.empty()) {
        std::string messages;
        for (const std::string& m : r.batch) messages += XmlElement("Message", m);
        return reply(r.status, "<InvalidChangeBatch xmlns=\"" + std::string(ns) + "\"><Messages>" +
                                   messages + "</Messages>" + XmlElement("RequestId", request_id) +
                                   "</InvalidChangeBatch>");
      }
      reply(r.status, "<ErrorResponse xmlns=\"" + std::string(ns) + "\"><Error>" +
                          XmlElement("Type", "Sender") + XmlElement("Code", r.code) +
                          XmlElement("Message", r.message) + "</Error>" +
                          XmlElement("RequestId", request_id) + "</ErrorResponse>");
    };

    // Set ahead of the checks, so a refused STS call is still named. A Route 53 call gets its name
    // in Route53(), so one refused before that is recorded with an empty operation.
    if (sts) call.operation = "AssumeRole";
    const std::string service = sts ? "sts" : "route53";
    // Route 53 is a global service and is signed for us-east-1, whereas the STS region can be
    // chosen by the test.
    const std::string region = sts ? s.options.sts_region : "us-east-1";
    // Comes before the forced refusals, so a badly signed request does not use one up.
    if (auto refusal = s.CheckSignature(req, service, region, call)) return refuse(*refusal);
    if (s.refusals_left > 0) {
      --s.refusals_left;
      return refuse({400,
                     s.refusal_code,
                     s.refusal_code == "Throttling"
                         ? "Rate exceeded"
                         : "The request was rejected because Route 53 was still processing a "
                           "prior request.",
                     {}});
    }

    State::Answer answer;
    if (sts) {
      answer = req.method == "POST"
                   ? s.AssumeRole(req)
                   : State::Answer(Refusal{400, "InvalidAction", "STS takes POST here", {}});
    } else if (!call.path.starts_with(kApi)) {
      answer = Refusal{404, "UnknownOperationException", "Unknown path " + call.path, {}};
    } else {
      std::vector<std::string> path;
      for (const std::string& segment :
           Split(std::string_view(call.path).substr(std::string_view(kApi).size()), '/')) {
        // Decoded after the split, so an encoded slash inside a segment does not cut it in two.
        path.push_back(PercentDecode(segment));
      }
      // "hostedzone/Z1/rrset/" becomes "hostedzone", "Z1", "rrset", "", the form Route53() expects
      // for a trailing slash.
      if (call.path.ends_with('/')) path.emplace_back();
      answer = s.Route53(req, path, query, call);
    }
    if (const auto* refusal = std::get_if<Refusal>(&answer)) return refuse(*refusal);
    reply(200, std::get<std::string>(answer));
  };
  server_.server().Get(".*", handle);
  server_.server().Post(".*", handle);
  // Comes last because requests may arrive from here on, and by now the state and both routes are
  // in place.
  server_.Start();
}

Route53Server::~Route53Server() {
  // Must come first: once the server has stopped no handler can change the sets, so they are read
  // below without the lock.
  server_.Stop();
  // What it published goes with it, so that knot serves the next test a clean zone.
  try {
    for (const RecordSet& set : state_->sets) state_->Publish(set, false);
  } catch (const std::exception& e) {
    // An exception leaving a destructor would end the test program, so a knot error is reported as
    // a test failure instead.
    ADD_FAILURE() << "knot: " << e.what();
  }
}

std::string Route53Server::Url() const { return server_.Url(""); }

Route53Server::Zone Route53Server::AddZone(const std::string& name, bool private_zone) {
  std::lock_guard lock(state_->mutex);
  char id[32];
  // With next_id at 1 the ID is "Z00000001TESTZONE". The stored zone gets the normalised name, and
  // the caller receives a copy of it.
  std::snprintf(id, sizeof id, "Z%08dTESTZONE", state_->next_id++);
  Zone zone{id, Fqdn(name), private_zone};
  state_->zones.push_back(zone);
  return zone;
}

void Route53Server::AddRecordSet(const std::string& zone_id, const std::string& name,
                                 const std::string& type, int64_t ttl,
                                 const std::vector<std::string>& values) {
  // Bypasses the checks in Apply, so the caller must supply valid data. TXT values need their
  // quotation marks: text outside quotes is dropped by TxtText and would reach knot empty.
  std::lock_guard lock(state_->mutex);
  RecordSet set{zone_id, Fqdn(name), type, ttl, values};
  state_->Publish(set, true);
  state_->sets.push_back(std::move(set));
}

void Route53Server::AddRole(const std::string& arn, const std::string& external_id) {
  std::lock_guard lock(state_->mutex);
  state_->roles.push_back({arn, external_id});
}

void Route53Server::Refuse(int count, const std::string& code) {
  std::lock_guard lock(state_->mutex);
  // Sets the count and does not add to it, so a second call replaces what is left of the first and
  // a count of 0 cancels it. STS and Route 53 requests draw on the same count.
  state_->refusals_left = count;
  state_->refusal_code = code;
}

std::vector<Route53Server::RecordSet> Route53Server::RecordSets() const {
  std::lock_guard lock(state_->mutex);
  return state_->sets;
}

std::vector<Route53Server::Call> Route53Server::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::vector<std::string> Route53Server::Operations() const {
  std::vector<std::string> operations;
  for (const Call& call : Calls()) {
    const std::string& code = call.error_code;
    // Calls refused for their signature are left out, whichever service they were for. Forced
    // refusals and errors such as InvalidChangeBatch stay in, so retries after them can be seen in
    // the list.
    const bool signature_refused =
        code == "SignatureDoesNotMatch" || code == "InvalidClientTokenId" ||
        code == "IncompleteSignature" || code == "MissingAuthenticationToken";
    if (!signature_refused) operations.push_back(call.operation);
  }
  return operations;
}

}  // namespace quillon::fakes

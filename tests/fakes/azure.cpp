/*
 * Runs two loopback HTTP servers over one shared State, one for sign-in and one for Resource
 * Manager together with Resource Graph. Every request on a registered method goes through the
 * handler built in the constructor, which takes the mutex, fills in a Call, hands it to
 * State::Token or State::Arm and logs it with its status. A token has to be fetched from the
 * sign-in side first, because Arm checks the bearer token against the map that Token fills. Zones
 * come only from AddZone, while TXT record sets come from PUT requests or AddTxtRecordSet and are
 * mirrored through Publish.
 */
#include "fakes/azure.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <random>

#include "core/ascii.h"
#include "fakes/stand_in_kit.h"

// What the vendor's documents leave open and this stand-in guesses:
// - The AADSTS codes and texts of the authority's refusals are modelled on answers the identity
//   platform is known to give (90002 unknown tenant, 700016 unknown client, 7000215 wrong secret,
//   500011 unknown resource, 70003 unsupported grant, 900144 missing parameter); the trace and
//   correlation IDs are made up.
// - Tokens are opaque random texts, not signed JWTs: Resource Manager knows them because this
//   authority issued them.
// - Resource Manager's error codes (AuthenticationFailed, InvalidAuthenticationToken,
//   ExpiredAuthenticationToken, InvalidAuthenticationTokenAudience, MissingApiVersionParameter,
//   NoRegisteredProviderFound, ResourceNotFound, NotFound, BadRequest) and their texts.
// - Path segments are compared case-insensitively except the record name's case, as Resource
//   Manager treats resource names.
// - Resource Graph knows only the DNS-zone query (any white space, either quote); any other query
//   is refused as invalid. "$top" defaults to 100; a "$skipToken" is opaque and single-use.

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Arm compares api-version with these for exact equality, and the refusal names the one that
// applies to the route.
constexpr char kRecordSetsVersion[] = "2018-05-01";
constexpr char kGraphVersion[] = "2021-03-01";

// Passed from the checking functions to Refused, which turns it into the error body and the logged
// error code.
struct Refusal {
  int status = 400;
  std::string code{};
  std::string message{};
};

// Gives two hex digits per byte, so RandomHex(32) is 64 characters long. The generator is shared
// by all AzureServer objects in the process, and a State mutex covers only its own object, so the
// function needs a lock of its own.
std::string RandomHex(std::size_t bytes) {
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}()};
  std::lock_guard lock(mutex);
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    // Two digits and the terminating zero that snprintf writes.
    char two[3];
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(random() & 0xff));
    out += two;
  }
  return out;
}

// Cuts 32 random hex digits into groups of 8-4-4-4-12. Only the layout is that of a UUID, as no
// version or variant bits are set. It also supplies the etags.
std::string RequestId() {
  const std::string hex = RandomHex(16);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

std::string WithoutSlash(std::string text) {
  while (text.ends_with('/')) text.pop_back();
  return text;
}

// White space runs as one blank, none at the ends.
std::string Squeezed(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      // A blank is only remembered here and written when the next visible character arrives.
      // Leading white space is dropped because out is still empty, and trailing white space
      // because nothing follows it: " a \n b " becomes "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The text must match exactly after squeezing, including letter case and the blanks around "|".
// Both quotes have to be of the same kind, since each candidate is built with one kind only.
bool IsZoneQuery(const std::string& query) {
  const std::string q = Squeezed(query);
  for (const char* quote : {"\"", "'"}) {
    const std::string expected = std::string("resources | where type =~ ") + quote +
                                 "microsoft.network/dnszones" + quote +
                                 " | project subscriptionId, resourceGroup, name";
    if (q == expected) return true;
  }
  return false;
}

}  // namespace

// The functions in here do not lock. Their callers, the request handler and the public methods of
// AzureServer, hold the mutex for the whole call, which also keeps the pointers from FindZone and
// FindSet valid in the meantime.
struct AzureServer::State {
  Options options;
  mutable std::mutex mutex;
  struct Token {
    std::string audience;
    Clock::time_point expires;
  };
  // Keyed by the token text. Expired entries stay in the map, which is how CheckToken can tell an
  // expired token from an unknown one.
  std::map<std::string, Token> tokens;
  std::map<std::string, std::size_t> skip_tokens;  // token -> offset of the next page
  std::vector<Zone> zones;
  std::vector<RecordSet> sets;
  std::vector<Call> calls;
  int issued = 0;

  // Adds or withdraws one TXT record for each entry of the set, with the strings of an entry
  // joined into one text. To withdraw, pass the set as it was published, before it is changed or
  // erased.
  void Publish(const RecordSet& set, bool add) const {
    const std::string owner = OwnerName(set.name, set.zone.name);
    for (const auto& record : set.records) {
      std::string text;
      for (const std::string& part : record) text += part;
      // ReadSet limits the TTL of a PUT to 2147483647, so the cast to int keeps its value.
      PublishInKnot(options.knot, add, owner, "TXT", static_cast<int>(set.ttl), text);
    }
  }

  bool AudienceKnown(const std::string& resource) const {
    for (const std::string& audience : options.arm_audiences) {
      if (WithoutSlash(audience) == WithoutSlash(resource)) return true;
    }
    return false;
  }

  // Returns a pointer into zones, or null when subscription, group and name do not all match. If
  // the same zone was added twice, the first one wins.
  const Zone* FindZone(const std::string& sub, const std::string& rg,
                       const std::string& name) const {
    for (const Zone& z : zones) {
      if (core::EqualFold(z.subscription_id, sub) && core::EqualFold(z.resource_group, rg) &&
          core::EqualFold(z.name, name)) {
        return &z;
      }
    }
    return nullptr;
  }
  // Returns a pointer into sets that a later push_back or erase can invalidate, so callers finish
  // with it before changing the vector.
  RecordSet* FindSet(const Zone& zone, const std::string& name) {
    for (RecordSet& s : sets) {
      if (core::EqualFold(s.zone.subscription_id, zone.subscription_id) &&
          core::EqualFold(s.zone.resource_group, zone.resource_group) &&
          core::EqualFold(s.zone.name, zone.name) && core::EqualFold(s.name, name)) {
        return &s;
      }
    }
    return nullptr;
  }

  // ---- sign-in authority ----

  // The identity platform's error record.
  static Json AuthError(const std::string& error, int code, const std::string& text) {
    // Drawn once so that the description text and the trace_id field agree.
    const std::string trace = RequestId();
    return {{"error", error},
            {"error_description",
             "AADSTS" + std::to_string(code) + ": " + text + "\r\nTrace ID: " + trace +
                 "\r\nCorrelation ID: " + RequestId() + "\r\nTimestamp: 2026-03-01 12:00:00Z"},
            {"error_codes", {code}},
            {"timestamp", "2026-03-01 12:00:00Z"},
            {"trace_id", trace},
            {"correlation_id", RequestId()},
            {"error_uri", "https://login.microsoftonline.com/error?code=" + std::to_string(code)}};
  }

  // Checks run from the outside in: path, method, tenant, content type, required parameters, grant
  // type, client, secret, scope. The first failure decides the answer, so a request with both a
  // wrong client and a wrong secret is told only about the client.
  std::pair<int, Json> Token(const httplib::Request& req, Call& call) {
    const std::vector<std::string> parts = Split(PathOf(req.target), '/');
    // "", tenant, "oauth2", "v2.0", "token"
    if (parts.size() != 5 || parts[2] != "oauth2" || parts[3] != "v2.0" || parts[4] != "token") {
      return {404, Json{{"error", "not_found"}}};
    }
    // Set before the remaining checks so that refused sign-ins are also found by CallsOf("Token").
    // A path of another shape is logged with an empty operation.
    call.operation = "Token";
    if (req.method != "POST") {
      return {405, AuthError("invalid_request", 900561,
                             "The endpoint only accepts POST requests. Received a " + req.method +
                                 " request.")};
    }
    const std::string& tenant = parts[1];
    if (tenant != options.tenant_id) {
      return {400, AuthError("invalid_request", 90002,
                             "Tenant '" + tenant +
                                 "' not found. Check to make sure you have the correct tenant ID "
                                 "and are signing into the correct cloud.")};
    }
    // Only the beginning is compared, so a charset parameter after the media type is accepted.
    if (!req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
      return {400, AuthError("invalid_request", 900144,
                             "The request body must contain the following parameter: "
                             "'grant_type'.")};
    }
    std::map<std::string, std::string> form;
    // emplace does not overwrite, so the first value of a repeated parameter counts.
    for (auto& [name, value] : ParsePairs(req.body, true)) form.emplace(name, value);
    // The lookup creates an empty entry for an absent name, so missing and empty parameters are
    // refused alike. client_secret is not in this list: without it the request goes on to the
    // secret comparison and normally ends as invalid_client with 401.
    for (const char* needed : {"grant_type", "client_id", "scope"}) {
      if (form[needed].empty()) {
        return {400, AuthError("invalid_request", 900144,
                               std::string("The request body must contain the following "
                                           "parameter: '") +
                                   needed + "'.")};
      }
    }
    if (form["grant_type"] != "client_credentials") {
      return {400, AuthError("unsupported_grant_type", 70003,
                             "The app requested an unsupported grant type '" + form["grant_type"] +
                                 "'.")};
    }
    if (form["client_id"] != options.client_id) {
      return {400, AuthError("unauthorized_client", 700016,
                             "Application with identifier '" + form["client_id"] +
                                 "' was not found in the directory '" + tenant + "'.")};
    }
    if (form["client_secret"] != options.client_secret) {
      return {401, AuthError("invalid_client", 7000215,
                             "Invalid client secret provided. Ensure the secret being sent in the "
                             "request is the client secret value, not the client secret ID, for a "
                             "secret added to app '" +
                                 options.client_id + "'.")};
    }
    const std::string& scope = form["scope"];
    const std::string suffix = "/.default";
    const std::string resource =
        scope.ends_with(suffix) ? scope.substr(0, scope.size() - suffix.size()) : "";
    if (!AudienceKnown(resource)) {
      return {400, AuthError("invalid_resource", 500011,
                             "The resource principal named " + scope +
                                 " was not found in the tenant named " + tenant + ".")};
    }
    const std::string token = RandomHex(32);
    // Expiry is measured on the steady clock, so changes to the system time do not affect it. A
    // lifetime of 0 seconds gives a token that is already expired at its first use.
    tokens[token] = {resource, Clock::now() + std::chrono::seconds(options.token_lifetime_seconds)};
    ++issued;
    return {200, Json{{"token_type", "Bearer"},
                      {"expires_in", options.token_lifetime_seconds},
                      {"ext_expires_in", options.token_lifetime_seconds},
                      {"access_token", token}}};
  }

  // ---- Resource Manager ----

  std::optional<Refusal> CheckToken(const httplib::Request& req) const {
    // A missing header, a malformed header, an unknown token and an expired token each get a code
    // of their own, all with status 401.
    if (!req.has_header("Authorization")) {
      return Refusal{401, "AuthenticationFailed",
                     "Authentication failed. The 'Authorization' header is missing."};
    }
    const std::string header = req.get_header_value("Authorization");
    // The scheme is matched with its exact case and one blank, seven characters in all, which is
    // why the token starts at position 7.
    if (!header.starts_with("Bearer ")) {
      return Refusal{401, "AuthenticationFailedInvalidHeader",
                     "Authentication failed. The 'Authorization' header is provided in an invalid "
                     "format."};
    }
    const auto token = tokens.find(header.substr(7));
    if (token == tokens.end()) {
      return Refusal{401, "InvalidAuthenticationToken", "The access token is invalid."};
    }
    // The expiry instant itself already counts as expired.
    if (Clock::now() >= token->second.expires) {
      return Refusal{401, "ExpiredAuthenticationToken",
                     "The access token expiry UTC time is earlier than current UTC time."};
    }
    if (!AudienceKnown(token->second.audience)) {
      return Refusal{401, "InvalidAuthenticationTokenAudience",
                     "The access token has been obtained for wrong audience or resource '" +
                         token->second.audience +
                         "'. It should exactly match with one of the allowed audiences."};
    }
    return std::nullopt;
  }

  // Recognises the route first, then checks the token, the route and the api-version in that
  // order. A request for an unknown path without a valid token therefore gets 401, not 404.
  std::pair<int, Json> Arm(const httplib::Request& req, Call& call) {
    std::map<std::string, std::string> query;
    for (auto& [name, value] : ParsePairs(QueryOf(req.target), false)) query.emplace(name, value);
    std::vector<std::string> p;
    for (const std::string& segment : Split(PathOf(req.target), '/')) {
      // Segments are decoded after the split, so an encoded slash stays inside its segment.
      // Dropping empty segments removes the one before the leading slash and also tolerates
      // doubled or trailing slashes.
      if (!segment.empty()) p.push_back(PercentDecode(segment));
    }
    const auto is = [](const std::string& a, const char* b) { return core::EqualFold(a, b); };
    const bool graph = p.size() == 3 && is(p[0], "providers") &&
                       is(p[1], "Microsoft.ResourceGraph") && is(p[2], "resources");
    // subscriptions/{s}/resourceGroups/{rg}/providers/Microsoft.Network/dnsZones/{z}/{type}/{n}
    const bool record_set = p.size() == 10 && is(p[0], "subscriptions") &&
                            is(p[2], "resourceGroups") && is(p[4], "providers") &&
                            is(p[5], "Microsoft.Network") && is(p[6], "dnsZones");
    // The operation is named before the token check so that refused calls are logged under it too.
    // A known path with an unsupported method leaves it empty and ends in the 404 below.
    if (graph && req.method == "POST") call.operation = "Resources";
    if (record_set && req.method == "GET") call.operation = "RecordSets.Get";
    if (record_set && req.method == "PUT") call.operation = "RecordSets.CreateOrUpdate";
    if (record_set && req.method == "DELETE") call.operation = "RecordSets.Delete";

    if (auto refusal = CheckToken(req)) return Refused(*refusal, call);
    if (call.operation.empty()) {
      return Refused({404, "InvalidResourceType",
                      "The resource type could not be found in the namespace for api version."},
                     call);
    }
    // An absent parameter reads as an empty string, so it is refused in the same way as an empty
    // one.
    const std::string version = query["api-version"];
    if (version.empty()) {
      return Refused({400, "MissingApiVersionParameter",
                      "The api-version query parameter (?api-version=) is required for all "
                      "requests."},
                     call);
    }
    const char* supported = graph ? kGraphVersion : kRecordSetsVersion;
    if (version != supported) {
      return Refused({400, "NoRegisteredProviderFound",
                      "No registered resource provider found for location 'global' and API "
                      "version '" +
                          version + "'. The supported api-versions are '" + supported + "'."},
                     call);
    }
    if (graph) return Graph(req, call);
    return RecordSetCall(req, p, call);
  }

  // Notes the code in the Call as well as in the body. Refusals on the Resource Manager side have
  // to go through here, because the handler derives the logged code from the body only for sign-in
  // requests.
  static std::pair<int, Json> Refused(const Refusal& refusal, Call& call) {
    call.error_code = refusal.code;
    return {refusal.status,
            Json{{"error", {{"code", refusal.code}, {"message", refusal.message}}}}};
  }

  Json SetJson(const RecordSet& s) const {
    Json records = Json::array();
    for (const auto& record : s.records) records.push_back({{"value", record}});
    // Built from the stored zone and set names, so the answer shows their letter case and not that
    // of the request path.
    const std::string id = "/subscriptions/" + s.zone.subscription_id + "/resourceGroups/" +
                           s.zone.resource_group + "/providers/Microsoft.Network/dnszones/" +
                           s.zone.name + "/TXT/" + s.name;
    Json properties = {{"TTL", s.ttl},
                       {"fqdn", OwnerName(s.name, s.zone.name)},
                       {"provisioningState", "Succeeded"},
                       {"targetResource", Json::object()},
                       {"TXTRecords", records}};
    // The member is left out when the set has no metadata, instead of being sent as null.
    if (!s.metadata.is_null()) properties["metadata"] = s.metadata;
    return {{"id", id},
            {"name", s.name},
            {"type", "Microsoft.Network/dnszones/TXT"},
            {"etag", s.etag},
            {"properties", properties}};
  }

  // The record set of a PUT body, or why it is refused.
  static std::optional<Refusal> ReadSet(const httplib::Request& req, RecordSet& set) {
    const Refusal bad{400, "BadRequest", "The request body is invalid."};
    if (!req.get_header_value("Content-Type").starts_with("application/json")) {
      return Refusal{415, "UnsupportedMediaType",
                     "The content media type '" + req.get_header_value("Content-Type") +
                         "' is not supported. Only 'application/json' is supported."};
    }
    // With exceptions switched off, malformed JSON gives a discarded value, which is not an object
    // and so falls into the check below.
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("properties") || !body["properties"].is_object()) {
      return bad;
    }
    const Json& props = body["properties"];
    for (const auto& [key, value] : props.items()) {
      // Record lists of other types, such as "ARecords", are refused even when they are empty.
      if (key.ends_with("Records") && key != "TXTRecords") {
        return Refusal{400, "BadRequest",
                       "The record set of type 'TXT' cannot hold '" + key + "' records."};
      }
    }
    // TTL is optional. If it is missing, set.ttl keeps what the caller put there: the current
    // value of an existing set, or 3600 for a new one.
    if (props.contains("TTL")) {
      if (!props["TTL"].is_number_integer() || props["TTL"].get<int64_t>() < 0 ||
          props["TTL"].get<int64_t>() > 2147483647) {
        return Refusal{400, "BadRequest", "The value of the TTL property is invalid."};
      }
      set.ttl = props["TTL"].get<int64_t>();
    }
    // Unlike the TTL, metadata and records are replaced as a whole. A PUT without metadata clears
    // the earlier metadata, and one without TXTRecords leaves a set with no records.
    set.metadata = props.value("metadata", Json());
    set.records.clear();
    const Json records = props.value("TXTRecords", Json::array());
    if (!records.is_array()) return bad;
    for (const Json& record : records) {
      if (!record.is_object() || !record.contains("value") || !record["value"].is_array() ||
          record["value"].empty()) {
        return Refusal{400, "BadRequest", "A TXT record must have at least one value."};
      }
      std::vector<std::string> texts;
      for (const Json& text : record["value"]) {
        // The limit is in bytes and holds for each string, not for the whole record. A 300-byte
        // text has to arrive as two strings, for example of 255 and 45 bytes.
        if (!text.is_string() || text.get<std::string>().size() > 255) {
          return Refusal{400, "BadRequest",
                         "The length of each TXT record value string must be at most 255."};
        }
        texts.push_back(text.get<std::string>());
      }
      set.records.push_back(std::move(texts));
    }
    return std::nullopt;
  }

  // Relies on Arm having matched the ten-segment path: p[1] is the subscription, p[3] the resource
  // group, p[7] the zone, p[8] the record type and p[9] the set name.
  std::pair<int, Json> RecordSetCall(const httplib::Request& req, const std::vector<std::string>& p,
                                     Call& call) {
    const Zone* zone = FindZone(p[1], p[3], p[7]);
    if (zone == nullptr) {
      return Refused(
          {404, "ResourceNotFound",
           "The Resource 'Microsoft.Network/dnszones/" + p[7] + "' under resource group '" + p[3] +
               "' was not found. For more details please go to "
               "https://aka.ms/ARMResourceNotFoundFix"},
          call);
    }
    if (p[8] != "TXT") {
      return Refused({400, "BadRequest", "This stand-in serves TXT record sets only."}, call);
    }
    const std::string& name = p[9];
    RecordSet* set = FindSet(*zone, name);
    if (call.operation == "RecordSets.Get") {
      if (set == nullptr) {
        return Refused(
            {404, "NotFound",
             "The resource record '" + name + "' does not exist in resource group '" +
                 zone->resource_group + "' of subscription '" + zone->subscription_id + "'."},
            call);
      }
      return {200, SetJson(*set)};
    }
    if (call.operation == "RecordSets.Delete") {
      // Deleting a missing set counts as success. The null body tells the handler to send no
      // content.
      if (set == nullptr) return {204, Json()};
      // Withdrawn before the erase, because set points into the vector and would afterwards refer
      // to another element or past the end.
      Publish(*set, false);
      // The distance from the start of the vector turns the pointer into the iterator that erase
      // needs.
      sets.erase(sets.begin() + (set - sets.data()));
      return {200, Json()};
    }
    // Works on a copy, because ReadSet may have changed some fields before it finds a fault. A
    // refused PUT thus leaves the stored set and the published records as they were.
    RecordSet changed = set != nullptr ? *set : RecordSet{*zone, name, 3600, {}, Json(), ""};
    if (auto refusal = ReadSet(req, changed)) return Refused(*refusal, call);
    changed.etag = RequestId();
    if (set != nullptr) {
      // The old records go before the new ones come. With {a, b} replaced by {b, c}, the reverse
      // order would add b and then withdraw it again.
      Publish(*set, false);
      Publish(changed, true);
      *set = changed;
      return {200, SetJson(changed)};
    }
    Publish(changed, true);
    sets.push_back(changed);
    // 201 tells the client that the set was created, whereas replacing an existing one answers
    // 200.
    return {201, SetJson(changed)};
  }

  // Answers one page of the zones added with AddZone. A page is described by an offset into the
  // filtered rows, taken from "$skip" or, if one is given, from a "$skipToken" of an earlier
  // answer.
  std::pair<int, Json> Graph(const httplib::Request& req, Call& call) {
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.value("query", Json()).is_string()) {
      return Refused({400, "BadRequest",
                      "The request content was invalid and could not be "
                      "deserialized."},
                     call);
    }
    if (!IsZoneQuery(body["query"].get<std::string>())) {
      return Refused({400, "BadRequest",
                      "Query is invalid. Please refer to the documentation for the Azure Resource "
                      "Graph service and fix the error before retrying."},
                     call);
    }
    const Json options_json = body.value("options", Json::object());
    if (options_json.value("resultFormat", "objectArray") != "objectArray") {
      return Refused({400, "BadRequest", "This stand-in serves the objectArray format only."},
                     call);
    }
    const int top = options_json.value("$top", 100);
    if (top < 1 || top > 1000) {
      return Refused({400, "BadRequest", "The value of $top must be between 1 and 1000."}, call);
    }
    // A negative "$skip" counts as 0.
    std::size_t offset = static_cast<std::size_t>(std::max(0, options_json.value("$skip", 0)));
    const std::string skip_token = options_json.value("$skipToken", "");
    if (!skip_token.empty()) {
      const auto it = skip_tokens.find(skip_token);
      if (it == skip_tokens.end()) {
        return Refused({400, "BadRequest", "The $skipToken is invalid or has expired."}, call);
      }
      // The token replaces any "$skip" and is erased at once, so sending it again is refused. It
      // holds only an offset, so the follow-up request must repeat the same subscriptions for the
      // pages to fit together.
      offset = it->second;
      skip_tokens.erase(it);
    }
    std::vector<const Zone*> rows;
    const Json subscriptions = body.value("subscriptions", Json());
    for (const Zone& z : zones) {
      // No filter applies when subscriptions is absent, empty or not an array. Otherwise the IDs
      // are compared exactly, including case, unlike in FindZone.
      if (subscriptions.is_array() && !subscriptions.empty() &&
          std::find(subscriptions.begin(), subscriptions.end(), z.subscription_id) ==
              subscriptions.end()) {
        continue;
      }
      rows.push_back(&z);
    }
    // The smaller limit wins. With five rows and max_page_size 2, the pages start at offsets 0, 2
    // and 4, and the last holds one row and no token. max_page_size must be at least 1, or the
    // offset would never advance.
    const std::size_t size = static_cast<std::size_t>(std::min(top, options.max_page_size));
    Json data = Json::array();
    for (std::size_t i = offset; i < rows.size() && data.size() < size; ++i) {
      data.push_back({{"subscriptionId", rows[i]->subscription_id},
                      {"resourceGroup", rows[i]->resource_group},
                      {"name", rows[i]->name}});
    }
    // totalRecords counts all rows that passed the filter, count only those on this page.
    Json answer = {{"totalRecords", rows.size()},
                   {"count", data.size()},
                   {"resultTruncated", "false"},
                   {"facets", Json::array()},
                   {"data", data}};
    const std::size_t reached = offset + data.size();
    // An offset at or past the end gives an empty page and no token, which ends the paging.
    if (reached < rows.size()) {
      const std::string next = RandomHex(24);
      skip_tokens[next] = reached;
      answer["$skipToken"] = next;
    }
    return {200, answer};
  }
};

AzureServer::AzureServer() : AzureServer(Options{}) {}

AzureServer::AzureServer(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  // Builds the handler for one side. The inner lambda holds copies of this and login, so it may
  // outlive the constructor's locals, but it ties the handlers to this object's address.
  const auto serve = [this](bool login) {
    return [this, login](const httplib::Request& req, httplib::Response& res) {
      State& s = *state_;
      // Held for the whole request, so requests to the two servers are handled one at a time and a
      // token or record set is never seen half written.
      std::lock_guard lock(s.mutex);
      Call call{"",
                req.method,
                std::string(PathOf(req.target)),
                std::string(QueryOf(req.target)),
                req.body,
                0,
                ""};
      // Both functions also write to call: the operation, and on the Resource Manager side the
      // error code.
      auto [status, body] = login ? s.Token(req, call) : s.Arm(req, call);
      // Token does not set the code itself, so it is read from the "error" member of its answer,
      // for instance "invalid_client".
      if (login && status != 200) call.error_code = body.value("error", "");
      call.status = status;
      // Logged before the handler returns, so a client that has received its answer will find the
      // request in Calls().
      s.calls.push_back(call);
      res.status = status;
      res.set_header("x-ms-request-id", RequestId());
      // A successful DELETE has a null body and is sent without content or content type, whether
      // it answers 200 or 204.
      if (status != 204 && !body.is_null()) res.set_content(body.dump(), "application/json");
    };
  };
  // The catch-all routes are in place before Start. Registering all four methods on both servers
  // lets a request with the wrong one get the refusal from Token or Arm and appear in the log.
  for (auto* server : {&login_, &arm_}) {
    const bool login = server == &login_;
    server->server().Get(".*", serve(login));
    server->server().Post(".*", serve(login));
    server->server().Put(".*", serve(login));
    server->server().Delete(".*", serve(login));
    server->Start();
  }
}

// The handlers reach state_ through this, so both servers are stopped before the members are
// destroyed.
AzureServer::~AzureServer() {
  login_.Stop();
  arm_.Stop();
}

std::string AzureServer::LoginUrl() const { return login_.Url(""); }
std::string AzureServer::ArmUrl() const { return arm_.Url(""); }

// Adds without looking for duplicates. Graph lists a zone once for every time it was added.
void AzureServer::AddZone(const Zone& zone) {
  std::lock_guard lock(state_->mutex);
  state_->zones.push_back(zone);
}

// Does not check that the zone is known: requests for the set answer 404 until the zone is added
// with AddZone. Nor does it replace a set of the same name; FindSet keeps returning the earlier
// one.
void AzureServer::AddTxtRecordSet(const Zone& zone, const std::string& name,
                                  const std::vector<std::vector<std::string>>& records,
                                  int64_t ttl) {
  std::lock_guard lock(state_->mutex);
  RecordSet set{zone, name, ttl, records, Json{{"owner", "made by hand"}}, RequestId()};
  state_->Publish(set, true);
  state_->sets.push_back(set);
}

// Returns a copy taken under the lock, so later requests do not change what the caller holds.
std::vector<AzureServer::RecordSet> AzureServer::RecordSets() const {
  std::lock_guard lock(state_->mutex);
  return state_->sets;
}

std::vector<AzureServer::Call> AzureServer::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::vector<AzureServer::Call> AzureServer::CallsOf(const std::string& operation) const {
  std::vector<Call> found;
  // Filters the copy from Calls(), which does its own locking. Taking the mutex here as well would
  // lock it twice in one thread, which std::mutex does not allow.
  for (const Call& call : Calls()) {
    if (call.operation == operation) found.push_back(call);
  }
  return found;
}

int AzureServer::TokensIssued() const {
  std::lock_guard lock(state_->mutex);
  return state_->issued;
}

// The order is that of the map's keys, not the order of issue, and expired tokens are included.
std::vector<std::string> AzureServer::Tokens() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> tokens;
  for (const auto& entry : state_->tokens) tokens.push_back(entry.first);
  return tokens;
}

}  // namespace quillon::fakes

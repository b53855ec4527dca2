/*
 * Keeps DNS zones and record sets in memory and serves listing, creation, reading, update and
 * deletion over HTTP, mirroring record changes into knot when one is given. The constructor's
 * handler checks the signature and the path prefix, then passes the request to State::Handle,
 * which returns either JSON or a refusal. The handler writes that out and logs the call.
 * Everything lives in State under one mutex, taken by the handler and by the public methods;
 * State's own methods expect it to be held. New and changed sets stay pending until enough reads
 * have been made.
 */
#include "fakes/huawei_dns.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

#include "core/ascii.h"
#include "fakes/huawei_gateway.h"
#include "fakes/stand_in_kit.h"

// What the vendor's documents leave open and this stand-in guesses (the gateway's own guesses are
// in huawei_gateway.cpp):
// - The DNS service's own refusals: {"code":"DNS.xxxx","message":...} with the codes below; the
//   codes and texts are not taken from a published table.
// - TXT values are accepted quoted or not; knot is given the unquoted text.
// - Paging: limit (at most 500, documented) defaults to 500 and offset to 0; links.next is given
//   while rows remain.
// - The name filter of ListRecordSetsByZone matches by substring unless search_mode is "equal"
//   (the documented default is a fuzzy match); ListPublicZones' likewise.
// - Create and update answer 202 with the set in its pending status; ShowRecordSet counts down
//   the configured reads before the set turns "ACTIVE".

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;

using Refusal = HuaweiRefusal;

const Refusal kNoZone{404, "DNS.0101", "The zone does not exist."};
const Refusal kNoRecordSet{404, "DNS.0004", "The record set does not exist."};

std::string RequestId() {
  static std::atomic<int> counter{0};
  return "6f0c3d2a9b5e4c1d8a7f" + std::to_string(100000000000 + counter++);
}

// "\"a\\\"b\"" -> "a\"b"; a value without quotes stays as it is.
std::string Unquote(const std::string& value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
  std::string out;
  // The bounds leave out both outer quotes. A backslash directly before the closing quote has
  // nothing to escape and is kept: the five characters "ab\" become ab\.
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

// Missing and empty parameters give the fallback. Text that does not start with a number gives 0,
// as atoi does.
int IntParam(const std::map<std::string, std::string>& query, const std::string& name,
             int fallback) {
  const auto it = query.find(name);
  if (it == query.end() || it->second.empty()) return fallback;
  return std::atoi(it->second.c_str());
}

}  // namespace

// Returns the first value when a name is repeated. A missing parameter and an empty one both give
// "".
std::string HuaweiDnsServer::Call::Query(const std::string& name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return "";
}

// No method in here locks; taking mutex again inside one would deadlock, since std::mutex is not
// recursive.
struct HuaweiDnsServer::State {
  Options options;
  std::string base_url;
  mutable std::mutex mutex;
  std::vector<Zone> zones;
  std::vector<RecordSet> sets;
  std::map<std::string, int> pending_left;  // by record set ID
  std::vector<Call> calls;
  int next_id = 1;

  // Sixteen fixed characters and sixteen digits make 32, which fits the buffer with its
  // terminator. Zones and record sets draw on the same counter, so their ids never coincide within
  // one server.
  std::string NewId() {
    char id[40];
    std::snprintf(id, sizeof id, "ff8080828f3c1a2b%016d", next_id++);
    return id;
  }
  // The pointer refers into the vector and is good only until zones grows.
  const Zone* FindZone(const std::string& id) const {
    for (const Zone& z : zones) {
      if (z.id == id) return &z;
    }
    return nullptr;
  }
  // Both ids must match, so a record set asked for under another zone counts as not found. The
  // pointer is invalid once sets is resized.
  RecordSet* FindSet(const std::string& zone_id, const std::string& id) {
    for (RecordSet& s : sets) {
      if (s.zone_id == zone_id && s.id == id) return &s;
    }
    return nullptr;
  }
  // Adding and removing convert the values in the same way, so a removal names the same data that
  // was added.
  void Publish(const RecordSet& s, bool add) {
    if (options.knot == nullptr) return;
    for (const std::string& value : s.records) {
      std::string rdata = s.type == "TXT" ? Unquote(value) : value;
      // A target given as "target.example.com" is passed on as "target.example.com.", in absolute
      // form.
      if (s.type == "CNAME" && !rdata.ends_with('.')) rdata += '.';
      if (add) {
        options.knot->AddRecord(s.name, s.type, static_cast<uint32_t>(s.ttl), rdata);
      } else {
        options.knot->RemoveRecord(s.name, s.type, rdata);
      }
    }
  }

  Json ZoneJson(const Zone& z) const {
    return {{"id", z.id},
            {"name", z.name},
            {"description", ""},
            {"email", "hostmaster@example.com"},
            {"ttl", 300},
            {"serial", 1},
            {"status", "ACTIVE"},
            {"zone_type", "public"},
            {"record_num", 2},
            {"pool_id", "00000000570e54ee01570e9939b20019"},
            {"project_id", "e55c6f3dc4e34c9f86353b664ae0e70c"},
            {"created_at", "2026-03-01T12:00:00.000"},
            {"updated_at", "2026-03-01T12:00:00.000"},
            {"links", {{"self", base_url + "/v2/zones/" + z.id}}},
            {"masters", Json::array()}};
  }
  // The zone name is looked up at each rendering and is empty if the zone is unknown, which
  // AddRecordSet allows because it does not check the zone id.
  Json SetJson(const RecordSet& s) const {
    const Zone* zone = FindZone(s.zone_id);
    return {{"id", s.id},
            {"name", s.name},
            {"description", s.description},
            {"zone_id", s.zone_id},
            {"zone_name", zone != nullptr ? zone->name : ""},
            {"type", s.type},
            {"ttl", s.ttl},
            {"records", s.records},
            {"status", s.status},
            {"default", false},
            {"project_id", "e55c6f3dc4e34c9f86353b664ae0e70c"},
            {"create_at", "2026-03-01T12:00:00.000"},
            {"update_at", "2026-03-01T12:00:00.000"},
            {"links", {{"self", base_url + "/v2/zones/" + s.zone_id + "/recordsets/" + s.id}}}};
  }

  // {links, <key>: rows of this page, metadata{total_count}}, or a refusal of the paging figures.
  std::variant<Json, Refusal> Page(const std::string& path, const std::string& key,
                                   const std::vector<Json>& rows,
                                   const std::map<std::string, std::string>& query) const {
    const int limit = IntParam(query, "limit", 500);
    const int offset = IntParam(query, "offset", 0);
    // The bounds apply to what the client asked for: 500 passes and 501 is refused, whatever
    // max_page_size is.
    if (limit < 0 || limit > 500 || offset < 0) {
      return Refusal{400, "DNS.0303", "Invalid paging parameters."};
    }
    // The configured maximum then cuts the page silently, which lets a test force several pages
    // from few rows.
    const auto size = static_cast<std::size_t>(std::min(limit, options.max_page_size));
    Json page = Json::array();
    for (auto i = static_cast<std::size_t>(offset); i < rows.size() && page.size() < size; ++i) {
      page.push_back(rows[i]);
    }
    Json links = {{"self", base_url + path}};
    // With five rows, a page size of 2 and offset 2, the page holds rows 2 and 3, reached is 4,
    // and the next link asks for limit=2 and offset=4. An offset past the end gives an empty page
    // and no next link.
    const std::size_t reached = static_cast<std::size_t>(offset) + page.size();
    if (reached < rows.size()) {
      links["next"] =
          base_url + path + "?limit=" + std::to_string(size) + "&offset=" + std::to_string(reached);
    }
    // total_count covers the rows left after filtering, not just this page.
    return Json{{"links", links}, {key, page}, {"metadata", {{"total_count", rows.size()}}}};
  }

  // Zone names end in a dot, so "example.com" finds "example.com." by substring but not with
  // search_mode "equal", which needs the dot. No name filter matches everything.
  static bool NameMatches(const std::string& name, const std::map<std::string, std::string>& q) {
    const auto it = q.find("name");
    if (it == q.end() || it->second.empty()) return true;
    const auto mode = q.find("search_mode");
    if (mode != q.end() && mode->second == "equal") return name == it->second;
    return name.find(it->second) != std::string::npos;
  }

  // The body of a create or update: a JSON object, or a refusal.
  static std::variant<Json, Refusal> ReadBody(const httplib::Request& req) {
    if (!req.get_header_value("Content-Type").starts_with("application/json")) {
      return Refusal{400, "DNS.0202", "The content type must be application/json."};
    }
    // Parsing without exceptions turns bad JSON into a discarded value, which the next line
    // refuses like any other non-object.
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) return Refusal{400, "DNS.0201", "The request body is not valid JSON."};
    return body;
  }

  // Checks the fields of a record set as sent; nullopt when acceptable.
  std::optional<Refusal> Validate(const RecordSet& s, const Zone& zone) const {
    if (!s.name.ends_with('.') || (s.name != zone.name && !s.name.ends_with("." + zone.name))) {
      return Refusal{400, "DNS.0308", "Attribute 'name' is invalid: not a name in the zone."};
    }
    if (s.type != "TXT" && s.type != "CNAME" && s.type != "A" && s.type != "AAAA") {
      return Refusal{400, "DNS.0307", "Attribute 'type' is invalid."};
    }
    if (s.records.empty()) return Refusal{400, "DNS.0309", "Attribute 'records' is invalid."};
    if (s.ttl < 1) return Refusal{400, "DNS.0310", "Attribute 'ttl' is invalid."};
    return std::nullopt;
  }

  // Fills in call.operation as soon as the route is known, so calls refused later, say for a
  // missing zone, are still logged under their operation.
  std::variant<Json, Refusal> Handle(const httplib::Request& req, const std::vector<std::string>& p,
                                     const std::map<std::string, std::string>& query, Call& call) {
    // p: "v2", "zones"[, zone_id, "recordsets"[, recordset_id]]
    if (p.size() == 2) {
      call.operation = "ListPublicZones";
      if (req.method != "GET") return Refusal{405, "APIGW.0101", "The API does not exist."};
      std::vector<Json> rows;
      for (const Zone& z : zones) {
        if (NameMatches(z.name, query)) rows.push_back(ZoneJson(z));
      }
      return Page("/v2/zones", "zones", rows, query);
    }
    // A path with only a zone id (three parts) has no operation here and is refused as well.
    if (p.size() < 4 || p[3] != "recordsets" || p.size() > 5) {
      return Refusal{404, "APIGW.0101", "The API does not exist or has not been published."};
    }
    const std::string& zone_id = p[2];
    if (p.size() == 4 && req.method == "GET") call.operation = "ListRecordSetsByZone";
    if (p.size() == 4 && req.method == "POST") call.operation = "CreateRecordSet";
    if (p.size() == 5 && req.method == "GET") call.operation = "ShowRecordSet";
    if (p.size() == 5 && req.method == "PUT") call.operation = "UpdateRecordSet";
    if (p.size() == 5 && req.method == "DELETE") call.operation = "DeleteRecordSet";
    // Still empty means the method does not fit the path. This is tested before the zone lookup,
    // so the answer is 405 even for an unknown zone.
    if (call.operation.empty()) return Refusal{405, "APIGW.0101", "The API does not exist."};
    const Zone* zone = FindZone(zone_id);
    if (zone == nullptr) return kNoZone;

    if (call.operation == "ListRecordSetsByZone") {
      const auto type = query.find("type");
      std::vector<Json> rows;
      for (const RecordSet& s : sets) {
        if (s.zone_id != zone_id || !NameMatches(s.name, query)) continue;
        // An empty type parameter is treated as no filter; otherwise the comparison is exact.
        if (type != query.end() && !type->second.empty() && s.type != type->second) continue;
        rows.push_back(SetJson(s));
      }
      return Page("/v2/zones/" + zone_id + "/recordsets", "recordsets", rows, query);
    }
    if (call.operation == "CreateRecordSet") {
      auto body = ReadBody(req);
      if (const auto* refusal = std::get_if<Refusal>(&body)) return *refusal;
      const Json& b = std::get<Json>(body);
      // Missing fields get defaults. A ttl falls back to 300, while an absent name, type or
      // records list stays empty and is refused by Validate. The id is drawn before the checks, so
      // a refused create leaves a gap in the numbering.
      RecordSet s{NewId(),
                  zone_id,
                  b.value("name", ""),
                  b.value("type", ""),
                  b.value("description", ""),
                  b.value("ttl", 300),
                  b.value("records", std::vector<std::string>{}),
                  "PENDING_CREATE"};
      if (auto refusal = Validate(s, *zone)) return *refusal;
      // A second set of the same name and type conflicts, and a CNAME conflicts with any type at
      // its name: a TXT set is refused where a CNAME exists, and the reverse.
      for (const RecordSet& other : sets) {
        if (other.zone_id == zone_id && other.name == s.name &&
            (other.type == s.type || other.type == "CNAME" || s.type == "CNAME")) {
          return Refusal{400, "DNS.0312", "Attribute 'name' conflicts with an existing record."};
        }
      }
      // Values reach knot while the set still reports PENDING_CREATE; the status does not hold
      // back publishing.
      Publish(s, true);
      sets.push_back(s);
      pending_left[s.id] = options.pending_reads;
      return SetJson(s);
    }

    RecordSet* set = FindSet(zone_id, p[4]);
    if (set == nullptr) return kNoRecordSet;
    if (call.operation == "ShowRecordSet") {
      // With pending_reads at 2, the first two reads still show the pending status and the third
      // shows ACTIVE. A set without an entry, such as one from AddRecordSet, gets 0 from
      // operator[] and is ACTIVE at once.
      int& left = pending_left[set->id];
      if (left > 0) {
        --left;
      } else {
        set->status = "ACTIVE";
      }
      return SetJson(*set);
    }
    if (call.operation == "UpdateRecordSet") {
      auto body = ReadBody(req);
      if (const auto* refusal = std::get_if<Refusal>(&body)) return *refusal;
      const Json& b = std::get<Json>(body);
      // Changes are made on a copy, so a refused update leaves the stored set as it was. Fields
      // absent from the body keep their current values.
      RecordSet changed = *set;
      changed.name = b.value("name", set->name);
      changed.type = b.value("type", set->type);
      changed.description = b.value("description", set->description);
      changed.ttl = b.value("ttl", set->ttl);
      changed.records = b.value("records", set->records);
      changed.status = "PENDING_UPDATE";
      if (changed.name != set->name || changed.type != set->type) {
        return Refusal{400, "DNS.0313", "The name and type of a record set cannot change."};
      }
      if (auto refusal = Validate(changed, *zone)) return *refusal;
      // The old values are withdrawn before the new ones are added. Going from {a, b} to {b, c}
      // the other way round would remove b after adding it.
      Publish(*set, false);
      Publish(changed, true);
      *set = changed;
      // The countdown starts afresh, so an updated set has to be read again before it turns
      // ACTIVE.
      pending_left[set->id] = options.pending_reads;
      return SetJson(*set);
    }
    // DeleteRecordSet
    set->status = "PENDING_DELETE";
    // The answer and the withdrawal both read through `set`, which the erase below makes invalid,
    // so they come first.
    Json answer = SetJson(*set);
    Publish(*set, false);
    pending_left.erase(set->id);
    // The pointer's distance from data() is the index of the set, which gives the iterator to
    // erase.
    sets.erase(sets.begin() + (set - sets.data()));
    return answer;
  }
};

HuaweiDnsServer::HuaweiDnsServer(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    State& s = *state_;
    // Held until the response is filled in, so each request sees and leaves a consistent state and
    // calls is in handling order.
    std::lock_guard lock(s.mutex);
    Call call{"", req.method, std::string(PathOf(req.target)), {}, req.body, 0, ""};
    std::map<std::string, std::string> query;
    // The log keeps repeated parameters in order, while the map keeps only the first, since
    // emplace does not overwrite. Handle therefore sees the same value that Call::Query returns.
    for (auto& [name, value] : ParsePairs(QueryOf(req.target), false)) {
      call.query.emplace_back(name, value);
      query.emplace(name, value);
    }
    const auto reply = [&](int status, Json body) {
      res.status = status;
      res.set_header("X-Request-Id", RequestId());
      res.set_content(body.dump(), "application/json");
      call.status = status;
      s.calls.push_back(call);
    };
    // The two layers shape errors differently: the gateway uses error_code, error_msg and
    // request_id, the DNS service just code and message.
    const auto refuse = [&](const Refusal& refusal, bool gateway) {
      call.error_code = refusal.code;
      Json body = gateway ? Json{{"error_code", refusal.code},
                                 {"error_msg", refusal.message},
                                 {"request_id", RequestId()}}
                          : Json{{"code", refusal.code}, {"message", refusal.message}};
      reply(refusal.status, std::move(body));
    };
    if (auto refusal = CheckHuaweiSignature(req, s.options.access_key, s.options.secret_key)) {
      return refuse(*refusal, true);
    }

    // Dropping the leading slash avoids an empty first part: "/v2/zones/Z/recordsets" becomes v2,
    // zones, Z, recordsets.
    const std::vector<std::string> parts = Split(std::string_view(call.path).substr(1), '/');
    if (parts.size() < 2 || parts[0] != "v2" || parts[1] != "zones") {
      return refuse({404, "APIGW.0101", "The API does not exist or has not been published."}, true);
    }
    auto result = s.Handle(req, parts, query, call);
    if (const auto* refusal = std::get_if<Refusal>(&result)) {
      // Handle reports unknown routes and methods with APIGW codes; the prefix selects the gateway
      // shape for them.
      return refuse(*refusal, refusal->code.starts_with("APIGW."));
    }
    // Writes are answered with 202 because the returned set is still in a pending state.
    const bool accepted = req.method == "POST" || req.method == "PUT" || req.method == "DELETE";
    reply(accepted ? 202 : 200, std::get<Json>(std::move(result)));
  };
  server_.server().Get(".*", handle);
  server_.server().Post(".*", handle);
  server_.server().Put(".*", handle);
  server_.server().Delete(".*", handle);
  server_.Start();
  state_->base_url = server_.Url("");
}

HuaweiDnsServer::~HuaweiDnsServer() { server_.Stop(); }

std::string HuaweiDnsServer::Url() const { return server_.Url(""); }

// The trailing dot is added if absent, because Validate compares record names, which must end in a
// dot, with this name. The returned copy tells the test the new id.
HuaweiDnsServer::Zone HuaweiDnsServer::AddZone(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  Zone zone{state_->NewId(), name.ends_with('.') ? name : name + "."};
  state_->zones.push_back(zone);
  return zone;
}

// Skips Validate and the conflict check, so the caller must pass a name in the zone with its
// trailing dot; later comparisons are exact.
std::string HuaweiDnsServer::AddRecordSet(const std::string& zone_id, const std::string& name,
                                          const std::string& type,
                                          const std::vector<std::string>& records) {
  std::lock_guard lock(state_->mutex);
  RecordSet set{state_->NewId(), zone_id, name, type, "made by hand", 300, records, "ACTIVE"};
  state_->Publish(set, true);
  state_->sets.push_back(set);
  return set.id;
}

std::vector<HuaweiDnsServer::RecordSet> HuaweiDnsServer::RecordSets() const {
  std::lock_guard lock(state_->mutex);
  return state_->sets;
}

std::vector<HuaweiDnsServer::Call> HuaweiDnsServer::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

// Takes no lock itself because Calls() does and returns a copy. A create refused with DNS.0312 is
// listed, while a request refused for its route with an APIGW code is not.
std::vector<std::string> HuaweiDnsServer::Operations() const {
  std::vector<std::string> operations;
  for (const Call& call : Calls()) {
    if (!call.error_code.starts_with("APIGW.")) operations.push_back(call.operation);
  }
  return operations;
}

}  // namespace quillon::fakes

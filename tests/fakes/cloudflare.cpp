/*
 * Serves zones and DNS records in the JSON envelope of the Cloudflare v4 API and mirrors record
 * changes into the DNS server. One handler covers GET, POST and DELETE: it logs the call, checks
 * the credentials, splits the path, lists zones or resolves the zone named in it, and then creates
 * or deletes a record. The whole request runs under the state's mutex, so the helpers on State
 * take no lock. Test code adds zones first, since their generated ids are part of the record
 * paths.
 */
#include "fakes/cloudflare.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/ascii.h"
#include "fakes/stand_in_kit.h"

namespace quillon::fakes {

using Json = nlohmann::json;

struct CloudflareServer::State {
  Options options;
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> zones;  // id, name
  std::vector<Record> records;
  std::vector<Call> calls;
  bool fail_deletions = false;
  int next_id = 1;

  // Zones and records share the counter, so no id is used twice. The first is 31 zeros and a 1.
  std::string NewId() {
    const std::string n = std::to_string(next_id++);
    return std::string(32 - n.size(), '0') + n;  // 32 hex digits, as the service's IDs
  }
  // Returns a pointer into zones, valid only while the lock is held and no zone is added; null for
  // an unknown id.
  const std::string* ZoneName(const std::string& id) const {
    for (const auto& zone : zones) {
      if (zone.first == id) return &zone.second;
    }
    return nullptr;
  }
  // Adding and removing share this function so that both derive the same owner and data; a removal
  // with differently written data would not name the record that was added.
  void Publish(const Record& r, bool add) {
    if (options.knot == nullptr) return;
    std::string rdata = r.content;
    // TXT content is a quoted character-string; knot quotes the text itself.
    if (r.type == "TXT" && rdata.size() >= 2 && rdata.front() == '"' && rdata.back() == '"') {
      // A quoted "abc" is five characters long and becomes the three between the quotes. The size
      // test above stops a lone quote from counting as both ends.
      rdata = rdata.substr(1, rdata.size() - 2);
    }
    // The target is made absolute, like the owner name below; one that already ends in a dot is
    // left as it is.
    if (r.type == "CNAME" && !rdata.ends_with('.')) rdata += '.';
    const std::string owner = r.name + ".";
    if (add) {
      // A TTL of 1 stands for automatic and is published as 300; others are passed on unchanged.
      options.knot->AddRecord(owner, r.type, static_cast<uint32_t>(r.ttl == 1 ? 300 : r.ttl),
                              rdata);
    } else {
      options.knot->RemoveRecord(owner, r.type, rdata);
    }
  }
};

namespace {

// success follows from the error list being empty, so the two cannot disagree. result_info appears
// only when a caller passes one.
void Reply(httplib::Response& res, int status, const Json& result, Json errors = Json::array(),
           const Json& result_info = nullptr) {
  Json body = {{"success", errors.empty()},
               {"errors", errors},
               {"messages", Json::array()},
               {"result", result}};
  if (!result_info.is_null()) body["result_info"] = result_info;
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// The HTTP status and the code in the body are separate: a missing record is 404 outside and 81044
// inside.
void Fail(httplib::Response& res, int status, int code, const std::string& message) {
  Reply(res, status, nullptr, Json::array({{{"code", code}, {"message", message}}}));
}

Json RecordJson(const CloudflareServer::Record& r, const std::string& zone_name) {
  return {{"id", r.id},
          {"zone_id", r.zone_id},
          {"zone_name", zone_name},
          {"name", r.name},
          {"type", r.type},
          {"content", r.content},
          {"proxiable", false},
          {"proxied", false},
          {"ttl", r.ttl},
          {"locked", false},
          {"meta", Json::object()},
          {"created_on", "2026-03-01T12:00:00.000000Z"},
          {"modified_on", "2026-03-01T12:00:00.000000Z"}};
}

}  // namespace

// Header names are compared without regard to case and the first match wins. An absent header and
// an empty one both give "", which HasHeader can tell apart.
std::string CloudflareServer::Call::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (core::EqualFold(key, name)) return value;
  }
  return "";
}

bool CloudflareServer::Call::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return core::EqualFold(header.first, name); });
}

CloudflareServer::CloudflareServer(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    Call call{req.method, req.target, req.body, {}, 0};
    for (const auto& [name, value] : req.headers) call.headers.emplace_back(name, value);
    s.calls.push_back(call);
    // The reference stays valid because the lock is held for the whole request and nothing else
    // appends to calls meanwhile.
    Call& seen = s.calls.back();
    // Copies the final status into the log on every return path below. It is declared after the
    // lock, so it is destroyed first and still writes under the mutex.
    struct Finish {
      Call& seen;
      httplib::Response& res;
      ~Finish() { seen.status = res.status; }
    } finish{seen, res};

    // Authentication: a token, or the e-mail and key pair, never both.
    const std::string authorization = req.get_header_value("Authorization");
    const bool has_pair = req.has_header("X-Auth-Email") || req.has_header("X-Auth-Key");
    if (!authorization.empty() && has_pair) {
      return Fail(res, 400, 6003, "Invalid request headers");
    }
    // Without an Authorization header the pair has to match; missing headers read as empty strings
    // and so fail the comparison.
    if (!authorization.empty()) {
      if (authorization != "Bearer " + s.options.token) {
        return Fail(res, 403, 9109, "Invalid access token");
      }
    } else if (req.get_header_value("X-Auth-Email") != s.options.email ||
               req.get_header_value("X-Auth-Key") != s.options.key) {
      return Fail(res, 403, 10000, "Authentication error");
    }

    const std::string path(PathOf(req.target));
    const std::string base = "/client/v4/";
    if (!path.starts_with(base)) return Fail(res, 404, 7000, "No route for that URI");
    std::vector<std::string> parts;
    // "zones/ID/dns_records" becomes three parts. A trailing slash adds none, because the loop
    // ends once nothing is left.
    for (std::string_view rest = std::string_view(path).substr(base.size()); !rest.empty();) {
      const auto slash = rest.find('/');
      parts.emplace_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }

    if (req.method == "GET" && parts == std::vector<std::string>{"zones"}) {
      std::string name;
      int per_page = 20;
      for (const auto& [key, value] : ParsePairs(QueryOf(req.target), true)) {
        if (key == "name") name = value;
        if (key == "per_page") per_page = std::atoi(value.c_str());
      }
      // per_page is checked and echoed but does not cut the list: every match is returned as page
      // 1 of 1. Text that is no number becomes 0 and is refused.
      if (per_page < 5 || per_page > 50) {
        return Fail(res, 400, 1001, "per_page must be between 5 and 50");
      }
      Json result = Json::array();
      for (const auto& [id, zone] : s.zones) {
        // The name has to match exactly; without one, all zones are listed.
        if (name.empty() || zone == name) {
          // The account id takes the last 8 of the 32 digits, so the first zone gets
          // "acc00000001".
          result.push_back({{"id", id},
                            {"name", zone},
                            {"status", "active"},
                            {"account", {{"id", "acc" + id.substr(24)}, {"name", "test"}}}});
        }
      }
      const Json info = {{"page", 1},
                         {"per_page", per_page},
                         {"count", result.size()},
                         {"total_count", result.size()},
                         {"total_pages", 1}};
      return Reply(res, 200, result, Json::array(), info);
    }
    // A path with only a zone id passes this test and, if the zone exists, ends at the 405 below.
    if (parts.size() < 2 || parts[0] != "zones" ||
        (parts.size() > 2 && parts[2] != "dns_records")) {
      return Fail(res, 404, 7000, "No route for that URI");
    }
    const std::string* zone = s.ZoneName(parts[1]);
    if (zone == nullptr) {
      return Fail(
          res, 404, 7003,
          "Could not route to /zones/" + parts[1] + ", perhaps your object identifier is invalid?");
    }
    if (req.method == "POST" && parts.size() == 3) {
      if (!req.get_header_value("Content-Type").starts_with("application/json")) {
        return Fail(res, 415, 6003, "Invalid request headers");
      }
      const Json body = Json::parse(req.body, nullptr, false);
      if (!body.is_object()) return Fail(res, 400, 9207, "Request body is invalid.");
      // The id is drawn before the fields are checked, so a refused record leaves a gap in the
      // numbering. Absent fields become empty strings and the TTL 1.
      Record r{s.NewId(),
               parts[1],
               body.value("name", ""),
               body.value("type", ""),
               body.value("content", ""),
               body.value("ttl", 1)};
      if (r.type != "TXT" && r.type != "CNAME" && r.type != "A") {
        return Fail(res, 400, 9004, "This record type is not supported.");
      }
      // The added dot matters: in zone example.com, "a.example.com" passes and "badexample.com"
      // does not.
      if (r.name != *zone && !r.name.ends_with("." + *zone)) {
        return Fail(res, 400, 9005, "Content for record is invalid: name outside the zone.");
      }
      // 60 and 86400 are themselves allowed, and 1 skips the range.
      if (r.ttl != 1 && (r.ttl < 60 || r.ttl > 86400)) {
        return Fail(res, 400, 9021,
                    "Invalid TTL. Must be between 60 and 86400 seconds, or 1 for Automatic.");
      }
      // The TTL is not part of the comparison, so a repeat with another TTL is still identical.
      // Two TXT records with one name and different content can coexist.
      for (const Record& other : s.records) {
        if (other.zone_id == r.zone_id && other.name == r.name && other.type == r.type &&
            other.content == r.content) {
          return Fail(res, 400, 81058, "An identical record already exists.");
        }
      }
      // Published before the reply is built, so the record has been handed to the DNS server by
      // the time the client reads success.
      s.Publish(r, true);
      s.records.push_back(r);
      return Reply(res, 200, RecordJson(r, *zone));
    }
    if (req.method == "DELETE" && parts.size() == 4) {
      // Tested before the lookup, so even an unknown record id gets 500, and the record stays
      // stored and published.
      if (s.fail_deletions) return Fail(res, 500, 10001, "Internal error");
      const auto it = std::find_if(s.records.begin(), s.records.end(), [&](const Record& r) {
        return r.zone_id == parts[1] && r.id == parts[3];
      });
      if (it == s.records.end()) return Fail(res, 404, 81044, "Record does not exist.");
      // Unpublishing and copying the id both come before the erase, which invalidates the
      // iterator.
      s.Publish(*it, false);
      const std::string id = it->id;
      s.records.erase(it);
      return Reply(res, 200, {{"id", id}});
    }
    // Known zone, but no such operation, for example a GET of its dns_records.
    return Fail(res, 405, 10405, "Method not allowed");
  };
  // The routes are registered before Start, and each gets its own copy of the handler working on
  // the same state.
  server_.server().Get(".*", handle);
  server_.server().Post(".*", handle);
  server_.server().Delete(".*", handle);
  server_.Start();
}

CloudflareServer::~CloudflareServer() { server_.Stop(); }

std::string CloudflareServer::Url() const { return server_.Url(""); }

std::string CloudflareServer::AddZone(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  const std::string id = state_->NewId();
  state_->zones.emplace_back(id, name);
  return id;
}

// Lasts for the life of the server; no member switches it back.
void CloudflareServer::FailDeletions() {
  std::lock_guard lock(state_->mutex);
  state_->fail_deletions = true;
}

// Returns a copy made under the lock, so a test can go through it while requests keep arriving.
std::vector<CloudflareServer::Record> CloudflareServer::Records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::vector<CloudflareServer::Call> CloudflareServer::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

}  // namespace quillon::fakes

/*
 * Answers DNS API requests on a loopback server from zones and records held in memory, so a client
 * can be exercised without the real service. One handler serves both GET and POST: it logs the
 * call, checks path, body, credentials and zone in that order, then picks a branch by the rest of
 * the path. Once the server runs, the handler and the test's own calls share one State under its
 * mutex. Each record change also goes to knot and restarts the countdown behind the update-status
 * answers.
 */
#include "fakes/cloudns.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {

using Json = nlohmann::json;

// The helpers here take no lock, and std::mutex is not recursive, so callers hold the mutex and
// the helpers must not lock it again.
struct CloudnsServer::State {
  Options options;
  mutable std::mutex mutex;
  std::vector<std::string> zones;
  std::vector<Record> records;
  std::vector<ParamCall> calls;
  int next_id = 100;
  int polls_left = 0;  // update-status polls still showing a name server behind
  bool no_nameservers = false;

  bool HasZone(const std::string& name) const {
    return std::find(zones.begin(), zones.end(), name) != zones.end();
  }
  // Replaces whatever id the caller set, so ids stay unique: the first record gets "100", the next
  // "101". The poll countdown is reset rather than added to, so two quick changes cost no more
  // polls than one.
  std::string Add(Record r) {
    r.id = std::to_string(next_id++);
    Publish(r, true);
    records.push_back(r);
    polls_left = options.polls_behind;
    return r.id;
  }
  // Removal has to rebuild the same owner and data as the add did, which is why both go through
  // here. A CNAME target such as "a.example.test" becomes "a.example.test." in both cases. Other
  // record types are stored but not published.
  void Publish(const Record& r, bool add) {
    if (options.knot == nullptr || (r.type != "TXT" && r.type != "CNAME")) return;
    std::string rdata = r.record;
    if (r.type == "CNAME" && !rdata.ends_with('.')) rdata += '.';
    const std::string owner = OwnerName(r.host, r.zone);
    if (add) {
      options.knot->AddRecord(owner, r.type, static_cast<uint32_t>(r.ttl), rdata);
    } else {
      options.knot->RemoveRecord(owner, r.type, rdata);
    }
  }
};

namespace {

constexpr int kAllowedTtls[] = {60,    300,    900,    1800,   3600,    21600,  43200,
                                86400, 172800, 259200, 604800, 1209600, 2592000};

void Reply(httplib::Response& res, const Json& body) {
  res.status = 200;
  res.set_content(body.dump(), "application/json");
}

void Status(httplib::Response& res, bool success, const std::string& description) {
  Reply(res, {{"status", success ? "Success" : "Failed"}, {"statusDescription", description}});
}

}  // namespace

CloudnsServer::CloudnsServer(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.calls.push_back(ToParamCall(req));
    ParamCall& call = s.calls.back();
    // Copies the final status into the logged call on every return path. It is declared after the
    // lock, so its destructor runs while the mutex is still held, and no other call can be pushed
    // meanwhile to invalidate the reference.
    struct Finish {
      ParamCall& call;
      httplib::Response& res;
      ~Finish() { call.status = res.status; }
    } finish{call, res};

    const std::string path(PathOf(req.target));
    if (!path.starts_with("/dns/")) {
      res.status = 404;
      return;
    }
    // The service reads parameters from the query here; a body means a client off the rules.
    if (!req.body.empty()) return Status(res, false, "Unexpected request body.");
    if (call.Param("auth-id") != s.options.auth_id ||
        call.Param("auth-password") != s.options.auth_password) {
      return Status(res, false, "Invalid authentication, incorrect auth-id or auth-password.");
    }
    // Drops the five characters of "/dns/", so "/dns/records.json" gives "records.json".
    const std::string method = path.substr(5);
    const std::string zone = call.Param("domain-name");
    // Checked before the method, so even an unknown method gets this failure, not a 404, when the
    // zone is unknown.
    if (!s.HasZone(zone)) return Status(res, false, "Missing domain-name");

    if (method == "get-zone-info.json") {
      return Reply(res, {{"name", zone}, {"type", "master"}, {"zone", "domain"}, {"status", "1"}});
    }
    if (method == "add-record.json") {
      Record r{"",
               zone,
               call.Param("host"),
               call.Param("record-type"),
               call.Param("record"),
               std::atoi(call.Param("ttl").c_str())};
      if (r.type.empty()) return Status(res, false, "Missing record-type");
      if (r.record.empty()) return Status(res, false, "Missing record");
      // A missing or non-numeric ttl was read as 0 by atoi and is refused here along with unlisted
      // values such as 61.
      if (std::find(std::begin(kAllowedTtls), std::end(kAllowedTtls), r.ttl) ==
          std::end(kAllowedTtls)) {
        return Status(res, false, "Invalid TTL. Choose from the list of the values we support.");
      }
      const std::string id = s.Add(r);
      // The id goes out as a number here but as a string in records.json. The conversion back
      // holds because Add builds ids from an int.
      return Reply(res, {{"status", "Success"},
                         {"statusDescription", "The record was added successfully."},
                         {"data", {{"id", std::stoi(id)}}}});
    }
    if (method == "records.json") {
      Json found = Json::object();
      for (const Record& r : s.records) {
        if (r.zone != zone) continue;
        // A filter applies when its parameter is present, even if empty: "host=" selects just the
        // records with an empty host.
        if (call.HasParam("host") && r.host != call.Param("host")) continue;
        if (call.HasParam("type") && r.type != call.Param("type")) continue;
        found[r.id] = {{"id", r.id},         {"type", r.type},  {"host", r.host},
                       {"record", r.record}, {"failover", "0"}, {"ttl", std::to_string(r.ttl)},
                       {"status", 1}};
      }
      // Matches are an object keyed by id, but no matches give an empty array, so clients must
      // accept both shapes.
      return Reply(res, found.empty() ? Json::array() : found);
    }
    if (method == "delete-record.json") {
      const auto it = std::find_if(s.records.begin(), s.records.end(), [&](const Record& r) {
        return r.zone == zone && r.id == call.Param("record-id");
      });
      if (it == s.records.end()) return Status(res, false, "Invalid record-id param.");
      // Unpublish first: erase invalidates the iterator.
      s.Publish(*it, false);
      s.records.erase(it);
      s.polls_left = s.options.polls_behind;
      return Status(res, true, "The record was deleted successfully.");
    }
    if (method == "update-status.json") {
      Json servers = Json::array();
      if (!s.no_nameservers) {
        for (int i = 1; i <= s.options.name_servers; ++i) {
          servers.push_back({{"server", "ns" + std::to_string(i) + ".cloudns.test"},
                             {"ip4", "127.0.0." + std::to_string(i)},
                             {"ip6", "::1"},
                             {"updated", !(i == 1 && s.polls_left > 0)}});
        }
      }
      // Counted down after the list is built. With polls_behind 1, the first poll after a change
      // shows ns1 not updated and the second shows all servers updated. The countdown is shared by
      // all zones.
      if (s.polls_left > 0) --s.polls_left;
      return Reply(res, servers);
    }
    res.status = 404;
  };
  server_.server().Get(".*", handle);
  server_.server().Post(".*", handle);
  server_.Start();
}

// The handler reaches state_ through this, so the server is stopped before the members go away.
CloudnsServer::~CloudnsServer() { server_.Stop(); }

std::string CloudnsServer::Url() const { return server_.Url(""); }

void CloudnsServer::AddZone(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->zones.push_back(name);
}

// Skips the zone and TTL checks of the HTTP route, so a test can plant records the API would
// refuse.
std::string CloudnsServer::AddRecord(const Record& record) {
  std::lock_guard lock(state_->mutex);
  return state_->Add(record);
}

void CloudnsServer::ReportNoNameservers() {
  std::lock_guard lock(state_->mutex);
  state_->no_nameservers = true;
}

std::vector<CloudnsServer::Record> CloudnsServer::Records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::vector<ParamCall> CloudnsServer::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

}  // namespace quillon::fakes

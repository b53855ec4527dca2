/*
 * Serves two GET calls, adding and deleting a DNS record, from an in-memory list. The handler logs
 * each request, checks credentials and then headers, and routes on the path. Accepted changes are
 * mirrored to knot, and one State under a mutex is shared between the handler and the accessors
 * that tests read.
 */
#include "fakes/corvane.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {

using Json = nlohmann::json;

struct CorvaneServer::State {
  Options options;
  mutable std::mutex mutex;
  std::vector<Record> records;
  std::vector<ParamCall> calls;
  int next_id = 1;

  // The caller holds the mutex. Add and removal build the data the same way, including the dot
  // appended to a CNAME target, so that a removal names what was added.
  void Publish(const Record& r, bool add) {
    if (options.knot == nullptr || (r.type != "TXT" && r.type != "CNAME")) return;
    std::string rdata = r.value;
    if (r.type == "CNAME" && !rdata.ends_with('.')) rdata += '.';
    const std::string owner = OwnerName(r.host, r.zone);
    if (add) {
      options.knot->AddRecord(owner, r.type, static_cast<uint32_t>(r.ttl), rdata);
    } else {
      options.knot->RemoveRecord(owner, r.type, rdata);
    }
  }
};

CorvaneServer::CorvaneServer(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.calls.push_back(ToParamCall(req));
    ParamCall& call = s.calls.back();
    // Follows the call log, which already holds this request, so the first answer carries "req-1".
    const std::string request_id = "req-" + std::to_string(s.calls.size());
    // Each exit of the handler goes through this, which keeps the logged status equal to the one
    // sent. The lock held throughout keeps the call reference valid.
    const auto reply = [&](int status, Json body) {
      body["RequestId"] = request_id;
      res.status = status;
      res.set_content(body.dump(), "application/json");
      call.status = status;
    };
    if (call.Param("auth-userid") != s.options.auth_user_id ||
        call.Param("api-key") != s.options.api_key) {
      return reply(401, {{"error", "invalid auth-userid or api-key"}});
    }
    if (call.Header("Accept") != "application/json" || call.Header("User-Agent").empty()) {
      return reply(400, {{"error", "bad request headers"}});
    }
    const std::string path(PathOf(req.target));
    if (path == "/api/dns/add-domain-record.json") {
      // The id is used up before the checks: if the first add is refused, the next accepted record
      // gets "2".
      Record r{std::to_string(s.next_id++), call.Param("Domain"),
               call.Param("Host"),          call.Param("Type"),
               call.Param("Value"),         std::atoi(call.Param("Ttl").c_str())};
      if (std::find(s.options.zones.begin(), s.options.zones.end(), r.zone) ==
          s.options.zones.end()) {
        return reply(404, {{"error", "domain not found: " + r.zone}});
      }
      // A missing or non-numeric Ttl was read as 0 and is refused here. The mere presence of Mx is
      // refused, whatever its value.
      if (r.type.empty() || r.value.empty() || r.ttl <= 0 || call.HasParam("Mx")) {
        return reply(400, {{"error", "invalid record parameters"}});
      }
      s.Publish(r, true);
      s.records.push_back(r);
      return reply(200, {{"Id", r.id}});
    }
    if (path == "/api/dns/delete-domain-record.json") {
      // Records are matched by id alone; no zone is needed.
      const auto it = std::find_if(s.records.begin(), s.records.end(),
                                   [&](const Record& r) { return r.id == call.Param("Id"); });
      if (it == s.records.end()) return reply(404, {{"error", "record not found"}});
      s.Publish(*it, false);
      // Copied because erase destroys the record that the answer still has to name.
      const std::string id = it->id;
      s.records.erase(it);
      return reply(200, {{"Id", id}});
    }
    reply(404, {{"error", "no such API"}});
  });
  server_.Start();
}

// Stopped explicitly because the handler uses state_ through this.
CorvaneServer::~CorvaneServer() { server_.Stop(); }

std::string CorvaneServer::Url() const { return server_.Url(""); }

std::vector<CorvaneServer::Record> CorvaneServer::Records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::vector<ParamCall> CorvaneServer::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

}  // namespace quillon::fakes

#include "fakes/volcengine_dns.h"

#include <algorithm>
#include <mutex>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;
using Answer = VolcengineServer::Answer;
using Refusal = VolcengineServer::Refusal;

std::string Text(const Json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

int IntOr(const Json& body, const char* key, int fallback) {
  const auto it = body.find(key);
  return it != body.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

Refusal Invalid(const std::string& what) {
  return {400, "InvalidParameter", "The parameter " + what + " is invalid."};
}

}  // namespace

struct VolcengineDnsServer::State {
  struct Zone {
    int64_t zid;
    std::string name;
  };

  Options options;
  mutable std::mutex mutex;
  std::vector<Zone> zones;
  std::vector<Record> records;
  int64_t next_zid = 770001;
  int next_record = 1;

  const Zone* FindZone(int64_t zid) const {
    for (const Zone& zone : zones) {
      if (zone.zid == zid) return &zone;
    }
    return nullptr;
  }
  void Publish(const Record& r, bool add) {
    const Zone* zone = FindZone(r.zid);
    if (zone == nullptr) return;
    PublishInKnot(options.knot, add, OwnerName(r.host, zone->name), r.type, r.ttl, r.value);
  }

  // Key matched exactly ("exact") or as a part of the name ("like", the default).
  Answer ListZones(const Json& body) {
    const std::string key = Text(body, "Key");
    const std::string mode = body.contains("SearchMode") ? Text(body, "SearchMode") : "like";
    if (mode != "exact" && mode != "like") return Invalid("SearchMode");
    const int size = std::clamp(IntOr(body, "PageSize", 10), 1, 100);
    const int page = std::max(IntOr(body, "PageNumber", 1), 1);
    std::vector<const Zone*> matched;
    for (const Zone& zone : zones) {
      const bool hit =
          mode == "exact" ? zone.name == key : zone.name.find(key) != std::string::npos;
      if (hit) matched.push_back(&zone);
    }
    Json rows = Json::array();
    for (std::size_t i = static_cast<std::size_t>((page - 1) * size);
         i < matched.size() && rows.size() < static_cast<std::size_t>(size); ++i) {
      rows.push_back({{"ZID", matched[i]->zid},
                      {"ZoneName", matched[i]->name},
                      {"RecordCount", 0},
                      {"TradeCode", "free_inst"},
                      {"ProjectName", "default"}});
    }
    return Json{
        {"Total", matched.size()}, {"PageNumber", page}, {"PageSize", size}, {"Zones", rows}};
  }

  Answer CreateRecord(const Json& body) {
    const auto zid = body.find("ZID");
    if (zid == body.end() || !zid->is_number_integer()) return Invalid("ZID");
    const Zone* zone = FindZone(zid->get<int64_t>());
    // Guessed: the notes give no code for a zone of another account; a not-found refusal.
    if (zone == nullptr) return Refusal{404, "ZoneNotFound", "The zone does not exist."};
    Record record{"",
                  zone->zid,
                  Text(body, "Host"),
                  Text(body, "Type"),
                  Text(body, "Value"),
                  IntOr(body, "TTL", 600)};
    if (record.host.empty()) return Invalid("Host");
    if (record.type.empty()) return Invalid("Type");
    if (record.value.empty()) return Invalid("Value");
    // Guessed: an identical record is refused, as DNS services commonly do.
    for (const Record& r : records) {
      if (r.zid == record.zid && r.host == record.host && r.type == record.type &&
          r.value == record.value) {
        return Refusal{400, "RecordDuplicate", "The record already exists."};
      }
    }
    record.id = "9" + std::to_string(100000000 + next_record++);
    Publish(record, true);
    records.push_back(record);
    return Json{{"RecordID", record.id}, {"FQDN", OwnerName(record.host, zone->name)},
                {"Host", record.host},   {"Type", record.type},
                {"Value", record.value}, {"TTL", record.ttl},
                {"Line", "default"}};
  }

  Answer DeleteRecord(const Json& body) {
    const std::string id = Text(body, "RecordID");
    if (id.empty()) return Invalid("RecordID");
    const auto it =
        std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
    // Guessed wording, as above.
    if (it == records.end()) return Refusal{404, "RecordNotFound", "The record does not exist."};
    Publish(*it, false);
    records.erase(it);
    return Json(nullptr);
  }
};

VolcengineDnsServer::VolcengineDnsServer(Options options)
    : state_(std::make_unique<State>()),
      server_({.service = "dns",
               .version = "2018-08-01",
               .access_key_id = options.access_key_id,
               .secret_access_key = options.secret_access_key}) {
  state_->options = std::move(options);
  using Handler = Answer (State::*)(const Json&);
  for (const auto& [action, handler] :
       std::vector<std::pair<std::string, Handler>>{{"ListZones", &State::ListZones},
                                                    {"CreateRecord", &State::CreateRecord},
                                                    {"DeleteRecord", &State::DeleteRecord}}) {
    server_.On(action, [this, handler](const Json& body) {
      std::lock_guard lock(state_->mutex);
      return (state_.get()->*handler)(body);
    });
  }
  server_.Start();
}

VolcengineDnsServer::~VolcengineDnsServer() = default;

std::string VolcengineDnsServer::Host() const { return server_.Host(); }

int64_t VolcengineDnsServer::AddZone(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->zones.push_back({state_->next_zid++, name});
  return state_->zones.back().zid;
}

std::vector<VolcengineDnsServer::Record> VolcengineDnsServer::Records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::vector<VolcengineDnsServer::Call> VolcengineDnsServer::Calls() const {
  return server_.Calls();
}

std::vector<std::string> VolcengineDnsServer::ZoneKeys() const {
  std::vector<std::string> keys;
  for (const Call& call : Calls()) {
    if (call.action == "ListZones") keys.push_back(Text(call.body, "Key"));
  }
  return keys;
}

::testing::AssertionResult VolcengineDnsServer::OneRecordAddedAndRemoved() const {
  int added = 0;
  int deleted = 0;
  for (const Call& call : Calls()) {
    if (!call.error_code.empty()) continue;
    added += call.action == "CreateRecord";
    deleted += call.action == "DeleteRecord";
  }
  return OneAddedAndRemoved(added, deleted, Records().size());
}

}  // namespace quillon::fakes

/*
 * Keeps DNS zones and records in memory and serves create, list and delete requests on them. Each
 * route locks the state's mutex and then calls the matching State method, so those methods rely on
 * the lock being held and must not take it themselves. Records from requests and records made
 * directly by a test go through the same storing step, which gives the id and publishes the
 * record; deletion withdraws it again. The front logs the calls separately, and the final check
 * sets that log against the records still held.
 */
#include "fakes/baidu_dns.h"

#include <algorithm>
#include <mutex>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;
using Answer = BceServer::Answer;
using Refusal = BceServer::Refusal;

// Guessed: the notes give no codes for these DNS refusals; the shapes are the common ones.
const Refusal kNoSuchZone{404, "NoSuchZone", "The zone does not exist."};
const Refusal kNoSuchRecord{404, "NoSuchRecord", "The record does not exist."};

// A missing key, a value of another type and a null body all give an empty string, so Create can
// refuse them with one emptiness check.
std::string Text(const Json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

struct BaiduDnsServer::State {
  Options options;
  mutable std::mutex mutex;
  std::vector<std::string> zones;
  std::vector<Record> records;  // in the order of creation, which listings keep
  int next_id = 5000;

  bool HasZone(const std::string& name) const {
    return std::find(zones.begin(), zones.end(), name) != zones.end();
  }
  void Publish(const Record& r, bool add) {
    PublishInKnot(options.knot, add, OwnerName(r.rr, r.zone), r.type, r.ttl, r.value);
  }
  // Any id already in the record is overwritten: the first stored one becomes "5000", the next
  // "5001". The caller must hold the mutex, and gets a copy that stays good when the vector grows.
  Record Store(Record record) {
    record.id = std::to_string(next_id++);
    Publish(record, true);
    records.push_back(record);
    return record;
  }

  Answer Create(const BceServer::Request& request) {
    const std::string& zone = request.captures[0];
    if (!HasZone(zone)) return kNoSuchZone;
    const Json& body = request.body;
    Record record{"",
                  zone,
                  Text(body, "rr"),
                  Text(body, "type"),
                  Text(body, "value"),
                  300,
                  Text(body, "description")};
    if (record.rr.empty() || record.type.empty() || record.value.empty()) {
      return Refusal{400, "InvalidParameter", "rr, type and value are required."};
    }
    if (body.contains("ttl")) {
      // Indexing a const Json needs an existing key, which the contains check above guarantees;
      // without ttl the 300 set above stays.
      if (!body["ttl"].is_number_integer()) {
        return Refusal{400, "InvalidParameter", "ttl must be an integer."};
      }
      record.ttl = body["ttl"].get<int>();
    }
    // Guessed: an identical record is refused, as DNS services commonly do.
    for (const Record& r : records) {
      // ttl and description don't count here, so the same value with another ttl is still a
      // duplicate.
      if (r.zone == zone && r.rr == record.rr && r.type == record.type && r.value == record.value) {
        return Refusal{400, "RecordAlreadyExists", "The record already exists."};
      }
    }
    Store(std::move(record));
    return Json(nullptr);  // the service answers an add without body fields
  }

  // Records in creation order; "marker" is the id of the first record of the page wanted.
  Answer List(const BceServer::Request& request) {
    const std::string& zone = request.captures[0];
    if (!HasZone(zone)) return kNoSuchZone;
    int max_keys = options.max_keys;
    if (const auto it = request.query.find("maxKeys"); it != request.query.end()) {
      // atoi turns text that isn't a number into 0, which the clamp lifts to 1; a request can
      // lower the page size but not raise it above the configured limit.
      max_keys = std::clamp(std::atoi(it->second.c_str()), 1, options.max_keys);
    }
    const auto find = [&](const char* key) {
      const auto it = request.query.find(key);
      return it == request.query.end() ? std::string() : it->second;
    };
    const std::string marker = find("marker");
    const std::string rr = find("rr");
    // These pointers into records hold only because the route keeps the mutex until the answer is
    // built.
    std::vector<const Record*> rows;
    for (const Record& r : records) {
      if (r.zone == zone && (rr.empty() || r.rr == rr)) rows.push_back(&r);
    }
    auto first = rows.begin();
    if (!marker.empty()) {
      // The marked record itself opens the page. An id that is not among the filtered rows leaves
      // first at the end, giving an empty page that is not truncated.
      first =
          std::find_if(rows.begin(), rows.end(), [&](const Record* r) { return r->id == marker; });
    }
    Json page = Json::array();
    auto it = first;
    for (; it != rows.end() && page.size() < static_cast<std::size_t>(max_keys); ++it) {
      const Record& r = **it;
      page.push_back({{"id", r.id},
                      {"rr", r.rr},
                      {"status", "running"},
                      {"type", r.type},
                      {"value", r.value},
                      {"ttl", r.ttl},
                      {"line", "default"},
                      {"description", r.description}});
    }
    // With records 5000, 5001 and 5002 and a page size of 2, the loop stops at 5002, so
    // isTruncated is true and nextMarker is "5002"; asking with that marker returns the last
    // record and an empty nextMarker.
    const bool truncated = it != rows.end();
    return Json{{"marker", marker},
                {"isTruncated", truncated},
                {"nextMarker", truncated ? (*it)->id : ""},
                {"maxKeys", max_keys},
                {"records", page}};
  }

  Answer Delete(const BceServer::Request& request) {
    const std::string& zone = request.captures[0];
    if (!HasZone(zone)) return kNoSuchZone;
    const std::string& id = request.captures[1];
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&](const Record& r) { return r.zone == zone && r.id == id; });
    if (it == records.end()) return kNoSuchRecord;
    // Withdrawn before the erase, which would invalidate the iterator that the call reads from.
    Publish(*it, false);
    records.erase(it);
    return Json(nullptr);
  }
};

BaiduDnsServer::BaiduDnsServer(Options options)
    : state_(std::make_unique<State>()),
      server_({.access_key_id = options.access_key_id,
               .secret_access_key = options.secret_access_key}) {
  // Moved only now, after the member initializers have copied the keys out, and before Start, so
  // that no request sees default options.
  state_->options = std::move(options);
  using Handler = Answer (State::*)(const BceServer::Request&);
  const std::string records = "/v1/dns/zone/([^/]+)/record";
  for (const auto& [method, path, handler] :
       std::vector<std::tuple<const char*, std::string, Handler>>{
           {"POST", records, &State::Create},
           {"GET", records, &State::List},
           {"DELETE", records + "/([^/]+)", &State::Delete}}) {
    // handler is captured by value because the table of routes is gone after the loop, while the
    // lambda lives on in server_.
    server_.On(method, path, [this, handler](const BceServer::Request& request) {
      std::lock_guard lock(state_->mutex);
      return (state_.get()->*handler)(request);
    });
  }
  server_.Start();
}

BaiduDnsServer::~BaiduDnsServer() = default;

std::string BaiduDnsServer::Url() const { return server_.Url(); }

void BaiduDnsServer::AddZone(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->zones.push_back(name);
}

std::string BaiduDnsServer::AddRecord(const std::string& zone, const std::string& rr,
                                      const std::string& type, const std::string& value) {
  // Neither the zone nor a duplicate is checked here, unlike in Create, so a test can set up
  // states that a request could not.
  std::lock_guard lock(state_->mutex);
  return state_->Store({"", zone, rr, type, value, 300, "made by hand"}).id;
}

std::vector<BaiduDnsServer::Record> BaiduDnsServer::Records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::vector<BaiduDnsServer::Call> BaiduDnsServer::Calls() const { return server_.Calls(); }

::testing::AssertionResult BaiduDnsServer::OneRecordAddedAndRemoved() const {
  int added = 0;
  int deleted = 0;
  for (const Call& call : Calls()) {
    // Refused calls carry an error code and don't count. A record from AddRecord leaves no call,
    // yet it is part of the Records() total below for as long as it stays.
    if (!call.error_code.empty()) continue;
    added += call.method == "POST";
    deleted += call.method == "DELETE";
  }
  return OneAddedAndRemoved(added, deleted, Records().size());
}

}  // namespace quillon::fakes

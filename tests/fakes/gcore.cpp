/*
 * Stores DNS record sets by zone, name and type, and serves them through a REST interface guarded
 * by an API key. Handle splits the path: one segment lists a zone, and three address a single set
 * that can be read, created, replaced or deleted. Each change passes through PublishSet, so the
 * name server follows the stored TXT sets. RRSets gives tests a copy of what is stored.
 */
#include "fakes/gcore.h"

#include <algorithm>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;

Json Error(const std::string& message) { return {{"error", message}}; }

// {"ttl":N,"resource_records":[{"content":["text"]},...]}; "" when the body is good.
std::string ReadSetBody(const std::string& body, GcoreServer::RRSet& set) {
  const Json json = Json::parse(body, nullptr, false);
  if (!json.is_object()) return "invalid request body";
  if (!json.contains("ttl") || !json["ttl"].is_number_integer()) return "ttl is required";
  const auto records = json.find("resource_records");
  if (records == json.end() || !records->is_array() || records->empty()) {
    return "resource_records must not be empty";
  }
  // `set` is filled while the records are still being checked, so after an error it may hold only
  // some of them; the caller must then discard it.
  set.ttl = json["ttl"].get<int>();
  set.contents.clear();
  for (const Json& record : *records) {
    const auto content = record.is_object() ? record.find("content") : record.end();
    // Exactly one string is accepted: ["a"] passes, while [], ["a","b"] and [1] are refused.
    // Testing for end() first also covers records that are not objects.
    if (content == record.end() || !content->is_array() || content->size() != 1 ||
        !content->front().is_string()) {
      return "a TXT resource record takes one text in content";
    }
    set.contents.push_back(content->front().get<std::string>());
  }
  return "";
}

Json SetJson(const GcoreServer::RRSet& set) {
  Json records = Json::array();
  // IDs are positions in the current set, counted from 1, so they are not stable when the contents
  // change.
  int id = 1;
  for (const std::string& content : set.contents) {
    records.push_back({{"id", id++}, {"content", {content}}, {"enabled", true}, {"meta", {}}});
  }
  return {{"name", set.name},
          {"type", set.type},
          {"ttl", set.ttl},
          {"resource_records", records},
          {"filters", Json::array()}};
}

}  // namespace

GcoreServer::GcoreServer(Options options) : RestStandIn(options.knot), options_(options) {
  // Started once the options are stored, since Handle reads the token from them.
  Start([this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
}

GcoreServer::~GcoreServer() { Stop(); }

void GcoreServer::AddZone(const std::string& name) {
  std::lock_guard lock(mutex_);
  zones_.push_back(name);
}

void GcoreServer::FailDeletions() {
  std::lock_guard lock(mutex_);
  fail_deletions_ = true;
}

std::vector<GcoreServer::RRSet> GcoreServer::RRSets() const {
  std::lock_guard lock(mutex_);
  return sets_;
}

void GcoreServer::PublishSet(const RRSet& set, bool add) {
  // Sets of other types are stored and returned but not published. Stored names have no final dot,
  // as they come from the URL, so it is added here to make them absolute.
  if (set.type != "TXT") return;
  for (const std::string& content : set.contents) {
    if (add) {
      Publish(set.name + ".", set.type, set.ttl, content);
    } else {
      Unpublish(set.name + ".", set.type, content);
    }
  }
}

void GcoreServer::Handle(const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("Authorization") != "APIKey " + options_.token) {
    return Reply(res, 401, Error("invalid API key"));
  }
  const auto parts = Segments(PathOf(req.target), "/dns/v2/zones/");
  // Only "zone" and "zone/name/type" are valid; a path of two segments, such as zone and name
  // without a type, is a 404.
  if (parts.empty() || (parts.size() != 1 && parts.size() != 3)) {
    return Reply(res, 404, Error("page not found"));
  }
  const std::string& zone = parts[0];
  if (std::find(zones_.begin(), zones_.end(), zone) == zones_.end()) {
    return Reply(res, 404, Error("zone is not found"));
  }
  if (parts.size() == 1) {
    if (req.method != "GET") return Reply(res, 405, Error("method not allowed"));
    Json records = Json::array();
    for (const RRSet& set : sets_) {
      if (set.zone == zone) {
        records.push_back({{"name", set.name},
                           {"type", set.type},
                           {"ttl", set.ttl},
                           {"short_answers", set.contents}});
      }
    }
    return Reply(res, 200, {{"id", 1}, {"name", zone}, {"records", records}});
  }
  const std::string& name = parts[1];
  const std::string& type = parts[2];
  // The dot in the suffix matters: "a.example.test" lies in "example.test", but "badexample.test"
  // does not, although it ends in the same letters.
  if (name != zone && !name.ends_with("." + zone)) {
    return Reply(res, 400, Error("rrset name is out of zone"));
  }
  // The methods below share this lookup; end() means that the set does not exist.
  const auto it = std::find_if(sets_.begin(), sets_.end(), [&](const RRSet& s) {
    return s.zone == zone && s.name == name && s.type == type;
  });

  if (req.method == "GET") {
    if (it == sets_.end()) return Reply(res, 404, Error("rrset is not found"));
    return Reply(res, 200, SetJson(*it));
  }
  if (req.method == "POST" || req.method == "PUT") {
    // POST only creates and PUT only replaces, so each refuses the case that belongs to the other.
    if (req.method == "POST" && it != sets_.end()) {
      return Reply(res, 409, Error("rrset is already exists"));
    }
    if (req.method == "PUT" && it == sets_.end()) {
      return Reply(res, 404, Error("rrset is not found"));
    }
    RRSet set{zone, name, type, 0, {}};
    // The body is read into a new set before the old one is touched, so a bad PUT leaves the
    // stored and published records as they were.
    if (const std::string bad = ReadSetBody(req.body, set); !bad.empty()) {
      return Reply(res, 400, Error(bad));
    }
    // Only PUT gets here with an existing set. The old contents are withdrawn before the new ones
    // are added; the other way round, a text present in both would end up removed. PublishSet also
    // has to run before the erase invalidates `it`.
    if (it != sets_.end()) {
      PublishSet(*it, false);
      sets_.erase(it);
    }
    PublishSet(set, true);
    sets_.push_back(set);
    return Reply(res, 200, Json::object());
  }
  if (req.method == "DELETE") {
    // Comes before the existence check, so even an unknown set gets the 500, and an existing one
    // stays stored and published.
    if (fail_deletions_) {
      res.status = 500;
      res.set_content("upstream error\n", "text/plain");
      return;
    }
    if (it == sets_.end()) return Reply(res, 404, Error("rrset is not found"));
    PublishSet(*it, false);
    sets_.erase(it);
    return Reply(res, 204, nullptr);
  }
  return Reply(res, 405, Error("method not allowed"));
}

}  // namespace quillon::fakes

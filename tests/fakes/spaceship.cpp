/*
 * Keeps DNS records in memory behind a small HTTP API and mirrors them through Publish and
 * Unpublish. Handle checks credentials, path, domain, content type and method in that order, then
 * goes over the items twice: the first pass validates each one through ReadItem, the second
 * changes the records. One bad item therefore rejects the request with nothing applied.
 */
#include "fakes/spaceship.h"

#include <algorithm>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;

// Field errors are passed in data as a list; other errors leave it an empty array.
Json Problem(const std::string& detail, Json data = Json::array()) {
  return {{"detail", detail}, {"data", std::move(data)}};
}

// The member that carries a record's data for its type.
std::string DataMember(const std::string& type) { return type == "CNAME" ? "cname" : "value"; }

// One item of a save or delete; `field` names it in errors. "" when it is good.
std::string ReadItem(const Json& item, bool with_ttl, SpaceshipServer::Record& record,
                     std::string& field) {
  // On entry field holds the item's position, such as "items[0]"; a failed check on a member
  // appends its name, giving "items[0].type".
  if (!item.is_object()) return "must be an object";
  record.type = item.value("type", "");
  record.name = item.value("name", "");
  if (record.type != "TXT" && record.type != "CNAME") {
    field += ".type";
    return "unsupported record type";
  }
  if (record.name.empty()) {
    field += ".name";
    return "must not be empty";
  }
  // A CNAME must carry "cname" and a TXT "value"; a CNAME sent with only "value" fails here with
  // ".cname" in the field.
  const std::string member = DataMember(record.type);
  if (!item.contains(member) || !item[member].is_string() ||
      item[member].get<std::string>().empty()) {
    field += "." + member;
    return "is required for " + record.type + " records";
  }
  record.value = item[member].get<std::string>();
  // Only a save looks at the TTL: 3600 when absent, and both 60 and 3600 are accepted. For a
  // delete it stays 0, which does no harm because matching ignores it.
  if (with_ttl) {
    record.ttl = item.value("ttl", 3600);
    if (record.ttl < 60 || record.ttl > 3600) {
      field += ".ttl";
      return "must be between 60 and 3600";
    }
  }
  return "";
}

}  // namespace

SpaceshipServer::SpaceshipServer(Options options) : RestStandIn(options.knot), options_(options) {
  // Started in the body, when options_ and the lists that Handle reads have been constructed.
  Start([this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
}

// Stopping has to happen here: by the time the base destructor runs, the members Handle uses are
// already destroyed.
SpaceshipServer::~SpaceshipServer() { Stop(); }

void SpaceshipServer::AddDomain(const std::string& domain) {
  std::lock_guard lock(mutex_);
  domains_.push_back(domain);
}

std::vector<SpaceshipServer::Record> SpaceshipServer::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void SpaceshipServer::Handle(const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("X-Api-Key") != options_.key ||
      req.get_header_value("X-Api-Secret") != options_.secret) {
    return Reply(res, 401, Problem("Unauthorized"));
  }
  const auto parts = Segments(PathOf(req.target), "/api/v1/dns/records/");
  if (parts.size() != 1) return Reply(res, 404, Problem("Not found"));
  const std::string& domain = parts[0];
  if (std::find(domains_.begin(), domains_.end(), domain) == domains_.end()) {
    return Reply(res, 404, Problem("SOA record for domain " + domain + " not found."));
  }
  if (!req.get_header_value("Content-Type").starts_with("application/json")) {
    return Reply(res, 415, Problem("Unsupported media type"));
  }
  // Invalid JSON gives a discarded value, neither object nor array, so it ends in the 422 below.
  const Json body = Json::parse(req.body, nullptr, false);
  const bool save = req.method == "PUT";
  if (!save && req.method != "DELETE") return Reply(res, 405, Problem("Method not allowed"));
  // A save wraps its list in "items", while a delete sends the bare list as its body. The pointer
  // covers both without copying and is null when a save has no "items".
  const Json* items =
      save ? (body.is_object() && body.contains("items") ? &body["items"] : nullptr) : &body;
  if (items == nullptr || !items->is_array() || items->empty()) {
    return Reply(
        res, 422,
        Problem("Validation failed", Json::array({{{"field", save ? "items" : "body"},
                                                   {"details", "must be a non-empty list"}}})));
  }
  std::vector<Record> records;
  for (std::size_t i = 0; i < items->size(); ++i) {
    Record record{domain, "", "", "", 0};
    // Positions count from 0: the second item is "items[1]" in a save and "[1]" in a delete.
    std::string field = (save ? "items[" : "[") + std::to_string(i) + "]";
    if (const std::string bad = ReadItem((*items)[i], save, record, field); !bad.empty()) {
      return Reply(
          res, 422,
          Problem("Validation failed", Json::array({{{"field", field}, {"details", bad}}})));
    }
    records.push_back(record);
  }
  for (const Record& record : records) {
    // The TTL is not part of a record's identity: saving a held record with another TTL keeps the
    // old one and publishes nothing.
    const auto same = [&](const Record& r) {
      return r.domain == domain && r.type == record.type && r.name == record.name &&
             r.value == record.value;
    };
    const std::string owner = OwnerName(record.name, domain);
    if (save) {
      // Checked against the live list on each turn, so a record repeated within one save is stored
      // and published once.
      if (std::none_of(records_.begin(), records_.end(), same)) {
        Publish(owner, record.type, record.ttl, record.value);
        records_.push_back(record);
      }
    } else if (std::any_of(records_.begin(), records_.end(), same)) {
      Unpublish(owner, record.type, record.value);
      std::erase_if(records_, same);
    }
  }
  // Deleting a record that is not held also ends here, as a success.
  return Reply(res, 204, nullptr);
}

}  // namespace quillon::fakes

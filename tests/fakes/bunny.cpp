/*
 * Serves a DNS account over HTTP: zones listed in pages, records added and deleted, and TXT
 * records mirrored into the DNS server through the base class. Handle checks the key, sends the
 * zone listing to ListZones, and otherwise resolves the zone before it looks at the method.
 * Records added by a test and by a client both go through Keep, so they get their ids and are
 * published the same way.
 */
#include "fakes/bunny.h"

#include <algorithm>
#include <cstdlib>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;

// The one type that is published; records of other types are merely stored and listed.
constexpr int kTxt = 3;

Json Problem(const std::string& key, const std::string& field, const std::string& message) {
  return {{"ErrorKey", key}, {"Field", field}, {"Message", message}};
}

Json RecordJson(const BunnyServer::Record& record) {
  return {{"Id", record.id},       {"Type", record.type}, {"Name", record.name},
          {"Value", record.value}, {"Ttl", record.ttl},   {"Disabled", false}};
}

}  // namespace

// Start belongs in the body, when the members that Handle uses have been constructed.
BunnyServer::BunnyServer(Options options) : RestStandIn(options.knot), options_(options) {
  Start([this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
}

// Stop has to run here and not be left to the base: zones_ and records_ are destroyed before the
// base destructor starts, and a request could still be using them.
BunnyServer::~BunnyServer() { Stop(); }

// Zones and records draw on one counter: the first zone gets 4100 and a record added next gets
// 4101.
int64_t BunnyServer::AddZone(const std::string& domain) {
  std::lock_guard lock(mutex_);
  zones_.push_back({next_id_++, domain});
  return zones_.back().id;
}

int64_t BunnyServer::AddRecord(Record record) {
  std::lock_guard lock(mutex_);
  return Keep(std::move(record));
}

std::vector<BunnyServer::Record> BunnyServer::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

// Overwrites whatever id the caller set. It takes no lock itself; AddRecord already holds mutex_
// when it calls.
int64_t BunnyServer::Keep(Record record) {
  record.id = next_id_++;
  if (record.type == kTxt)
    Publish(OwnerName(record.name, record.zone), "TXT", record.ttl, record.value);
  records_.push_back(record);
  return record.id;
}

void BunnyServer::ListZones(const httplib::Request& req, httplib::Response& res) {
  const std::string page_text = QueryValue(req.target, "page");
  const std::string per_page_text = QueryValue(req.target, "perPage");
  const int page = page_text.empty() ? 1 : std::atoi(page_text.c_str());
  const int per_page = per_page_text.empty() ? 1000 : std::atoi(per_page_text.c_str());
  // atoi turns text that is no number into 0, so that is refused here as well. 5 and 1000 are both
  // allowed.
  if (page < 1 || per_page < 5 || per_page > 1000) {
    return Reply(res, 400,
                 Problem("validation.error", "perPage", "perPage must be between 5 and 1000"));
  }
  // The configured page_size can shrink a page below what was asked. With page_size 2 and five
  // zones, page 2 starts at index 2 and reports more items, since 4 < 5; page 3 starts at 4, holds
  // one zone and reports none.
  const std::size_t size = static_cast<std::size_t>(std::min(per_page, options_.page_size));
  const std::size_t first = static_cast<std::size_t>(page - 1) * size;
  Json items = Json::array();
  for (std::size_t i = first; i < zones_.size() && i < first + size; ++i) {
    Json records = Json::array();
    for (const Record& record : records_) {
      if (record.zone == zones_[i].domain) records.push_back(RecordJson(record));
    }
    items.push_back({{"Id", zones_[i].id},
                     {"Domain", zones_[i].domain},
                     {"Records", std::move(records)},
                     {"Nameserver1", "kiki.bunny.net"},
                     {"Nameserver2", "coco.bunny.net"}});
  }
  Reply(res, 200,
        {{"Items", std::move(items)},
         {"CurrentPage", page},
         {"TotalItems", zones_.size()},
         {"HasMoreItems", first + size < zones_.size()}});
}

void BunnyServer::Handle(const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("AccessKey") != options_.key) {
    return Reply(res, 401, {{"Message", "Authorization has been denied for this request."}});
  }
  const std::string path(PathOf(req.target));
  if (req.method == "GET" && path == "/dnszone") return ListZones(req, res);
  // "/dnszone/4100/records/4101" gives the zone id, "records" and the record id. Adding a record
  // uses two parts, deleting one uses three.
  const auto parts = Segments(path, "/dnszone/");
  if (parts.size() < 2 || parts[1] != "records") {
    return Reply(res, 404, Problem("not_found", "", "The requested resource was not found"));
  }
  // Ids are compared as text, so a malformed one is simply not found.
  const auto zone = std::find_if(zones_.begin(), zones_.end(),
                                 [&](const Zone& z) { return std::to_string(z.id) == parts[0]; });
  if (zone == zones_.end()) {
    return Reply(res, 404, Problem("dnszone.not_found", "Id", "The DNS zone was not found."));
  }

  if (req.method == "PUT" && parts.size() == 2) {
    if (!req.get_header_value("Content-Type").starts_with("application/json")) {
      return Reply(res, 415, Problem("request.unsupported_media", "", "Unsupported Media Type"));
    }
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("Type") || !body["Type"].is_number_integer()) {
      return Reply(res, 400, Problem("validation.error", "Type", "The record type is invalid."));
    }
    if (!body.contains("Value") || !body["Value"].is_string() ||
        body["Value"].get<std::string>().empty()) {
      return Reply(res, 400, Problem("validation.error", "Value", "The value is required."));
    }
    // An absent TTL becomes 300; 15 is accepted and 14 refused.
    const int ttl = body.value("Ttl", 300);
    if (ttl < 15) {
      return Reply(res, 400, Problem("validation.error", "Ttl", "The TTL is out of range."));
    }
    Record record{zone->domain,
                  0,
                  body["Type"].get<int>(),
                  body.value("Name", ""),
                  body["Value"].get<std::string>(),
                  ttl};
    // Keep works on its own copy, so the new id has to be put back for the reply to show it.
    record.id = Keep(record);
    return Reply(res, 201, RecordJson(record));
  }
  if (req.method == "DELETE" && parts.size() == 3) {
    // The zone must match too, so a record id from another zone answers 404.
    const auto found = std::find_if(records_.begin(), records_.end(), [&](const Record& r) {
      return r.zone == zone->domain && std::to_string(r.id) == parts[2];
    });
    if (found == records_.end()) {
      return Reply(res, 404,
                   Problem("dnszone.record.not_found", "Id", "The DNS record was not found."));
    }
    // Comes before the erase, which invalidates found.
    if (found->type == kTxt) Unpublish(OwnerName(found->name, found->zone), "TXT", found->value);
    records_.erase(found);
    return Reply(res, 204, nullptr);
  }
  // Reached for a known zone with an unsupported method or number of parts, such as a GET of its
  // records.
  return Reply(res, 405, Problem("method_not_allowed", "", "Method not allowed"));
}

}  // namespace quillon::fakes

/*
 * Serves a small in-memory account of domains and DNS records, and mirrors its TXT records to the
 * DNS server given in the options. Tests seed it with AddDomain and AddTxtRecord; clients reach
 * the same vectors through Handle, which checks the API key, then serves the domain list or
 * resolves the domain id before any record operation. Both ways of adding a record go through
 * PublishRecord, and so does deletion, which keeps the stored list and the published names in
 * step. Domains and records draw their ids from one counter.
 */
#include "fakes/rainyun.h"

#include <algorithm>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;

Json Failure(int code, const std::string& message) {
  return {{"code", code}, {"message", message}};
}

// TotalRecords is the number of rows in this answer, so callers filter the rows before they build
// the page.
Json Page(const Json& rows) {
  return {{"code", 200}, {"data", {{"TotalRecords", rows.size()}, {"Records", rows}}}};
}

// Accepts plain decimal digits only: "20" passes, while an absent value, "-1" and "1.5" fail.
bool IsNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

RainyunServer::RainyunServer(Options options) : RestStandIn(options.knot), options_(options) {
  Start([this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
}

// Ends serving while the domain and record vectors still exist; they are gone by the time the base
// destructor runs.
RainyunServer::~RainyunServer() { Stop(); }

int64_t RainyunServer::AddDomain(const std::string& domain) {
  std::lock_guard lock(mutex_);
  domains_.emplace_back(next_id_, domain);
  // The counter starts at 5100 and is shared with records: a first domain gets 5100 and a record
  // added next gets 5101, so a domain id never equals a record id.
  return next_id_++;
}

int64_t RainyunServer::AddTxtRecord(int64_t domain_id, const std::string& host,
                                    const std::string& value) {
  std::lock_guard lock(mutex_);
  // Fills the fields in declaration order, with level 10, line DEFAULT and a TTL of 600 seconds. A
  // change to the order of Record's members has to be made here and in the POST branch too.
  Record record{next_id_++, domain_id, host, 10, "DEFAULT", 600, "TXT", value};
  PublishRecord(record, true);
  records_.push_back(record);
  return record.record_id;
}

std::vector<RainyunServer::Record> RainyunServer::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void RainyunServer::PublishRecord(const Record& record, bool add) {
  // A and CNAME records are kept in the list but never reach DNS.
  if (record.type != "TXT") return;
  const auto domain = std::find_if(domains_.begin(), domains_.end(),
                                   [&](const auto& d) { return d.first == record.domain_id; });
  // A record whose domain id is unknown is skipped without an error; AddTxtRecord still stores it.
  if (domain == domains_.end()) return;
  const std::string owner = OwnerName(record.host, domain->second);
  if (add) {
    Publish(owner, "TXT", record.ttl, record.value);
  } else {
    // The value goes along with the name, because one owner can hold several TXT values, as when
    // two challenges for the same name overlap.
    Unpublish(owner, "TXT", record.value);
  }
}

void RainyunServer::Handle(const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("x-api-key") != options_.api_key) {
    return Reply(res, 401, Failure(401, "api key is invalid"));
  }
  const auto parts = Segments(PathOf(req.target), "/product/");
  if (req.method == "GET" && parts == std::vector<std::string>{"domain"}) {
    // The list parameters arrive as one JSON object inside the query string. Text that does not
    // parse yields a non-object and is refused below, as is a perPage or page that is missing or
    // zero.
    const Json options = Json::parse(QueryValue(req.target, "options"), nullptr, false);
    if (!options.is_object() || !options.value("perPage", 0) || !options.value("page", 0)) {
      return Reply(res, 400, Failure(400, "options is invalid"));
    }
    const std::string filter =
        options.value("columnFilters", Json::object()).value("domains.Domain", "");
    Json rows = Json::array();
    for (const auto& [id, domain] : domains_) {
      // A substring match, not an exact one: the filter "example.com" also lets "my-example.com"
      // through, so a client has to pick the exact name from the rows. Without a filter every
      // domain matches.
      if (domain.find(filter) == std::string::npos) continue;
      // Counts matching rows only, and is tested before the push, so a perPage of 1 gives one row
      // even when two domains match.
      if (static_cast<int>(rows.size()) == options["perPage"].get<int>()) break;
      rows.push_back({{"id", id}, {"domain", domain}, {"status", 1}});
    }
    return Reply(res, 200, Page(rows));
  }
  if (parts.size() != 3 || parts[0] != "domain" || parts[2] != "dns") {
    return Reply(res, 404, Failure(404, "not found"));
  }
  // Text that is not a number converts to 0, which no domain has because ids start at 5100, so it
  // ends in the 404 below.
  const int64_t domain_id = std::atoll(parts[1].c_str());
  if (std::none_of(domains_.begin(), domains_.end(),
                   [&](const auto& d) { return d.first == domain_id; })) {
    return Reply(res, 404, Failure(404, "domain not found"));
  }

  if (req.method == "GET") {
    if (!IsNumber(QueryValue(req.target, "limit")) ||
        !IsNumber(QueryValue(req.target, "page_no"))) {
      return Reply(res, 400, Failure(400, "limit and page_no are required"));
    }
    Json rows = Json::array();
    for (const Record& r : records_) {
      if (r.domain_id != domain_id) continue;
      rows.push_back({{"record_id", r.record_id},
                      {"host", r.host},
                      {"level", r.level},
                      {"line", r.line},
                      {"ttl", r.ttl},
                      {"type", r.type},
                      {"value", r.value}});
    }
    return Reply(res, 200, Page(rows));
  }
  if (req.method == "POST") {
    const Json body = Json::parse(req.body, nullptr, false);
    // Each contains test guards the lookup after it, since operator[] on a const object requires
    // the key to exist. A ttl sent as the string "600" is refused, as only JSON integers count.
    if (!body.is_object() || !body.contains("host") || !body["host"].is_string() ||
        !body.contains("value") || !body["value"].is_string() || !body.contains("ttl") ||
        !body["ttl"].is_number_integer() || !body.contains("level") ||
        !body["level"].is_number_integer()) {
      return Reply(res, 400, Failure(400, "host, level, ttl and value are required"));
    }
    const std::string line = body.value("line", "");
    if (line != "DEFAULT" && line != "LTEL" && line != "LCNC" && line != "LMOB") {
      return Reply(res, 400, Failure(400, "line is invalid"));
    }
    const std::string type = body.value("type", "");
    if (type != "TXT" && type != "A" && type != "CNAME") {
      return Reply(res, 400, Failure(400, "type is invalid"));
    }
    // The id is taken only after all checks have passed, so a refused request does not use one up.
    Record record{next_id_++,
                  domain_id,
                  body["host"].get<std::string>(),
                  body["level"].get<int>(),
                  line,
                  body["ttl"].get<int>(),
                  type,
                  body["value"].get<std::string>()};
    PublishRecord(record, true);
    records_.push_back(record);
    // The new id is not part of the answer; a client that wants to delete the record later has to
    // find it through the listing.
    return Reply(res, 200, {{"code", 200}, {"message", "ok"}});
  }
  if (req.method == "DELETE") {
    const std::string id = QueryValue(req.target, "record_id");
    const auto it = std::find_if(records_.begin(), records_.end(), [&](const Record& r) {
      // The record must belong to the domain in the path, so a valid id under another domain gives
      // 404. Ids are compared as text, so "05101" does not match 5101.
      return r.domain_id == domain_id && std::to_string(r.record_id) == id;
    });
    if (it == records_.end()) return Reply(res, 404, Failure(404, "record not found"));
    // Has to run before the erase, which invalidates the iterator and the record it refers to.
    PublishRecord(*it, false);
    records_.erase(it);
    return Reply(res, 200, {{"code", 200}, {"message", "ok"}});
  }
  return Reply(res, 405, Failure(405, "method not allowed"));
}

}  // namespace quillon::fakes

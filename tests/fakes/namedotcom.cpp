/*
 * Imitates a JSON REST API for domains and their records on top of RestStandIn, with the records
 * kept in memory and mirrored by Publish and Unpublish. Handle checks the credentials, then the
 * path, then the domain, and last picks the action from the method and the number of path
 * segments. Records from tests and from POST requests both go through Keep, which assigns the id
 * and publishes.
 */
#include "fakes/namedotcom.h"

#include <algorithm>
#include <cstdlib>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;

Json Problem(const std::string& message, const std::string& details = "") {
  Json body = {{"message", message}};
  if (!details.empty()) body["details"] = details;
  return body;
}

// Publishing and unpublishing both take the name from here, so a deletion addresses the same owner
// name that was created.
std::string Fqdn(const NameDotComServer::Record& record) {
  return OwnerName(record.host, record.domain);
}

// name.com leaves out the members that hold their type's zero value.
Json RecordJson(const NameDotComServer::Record& record) {
  Json json = {{"id", record.id},     {"domainName", record.domain}, {"fqdn", Fqdn(record)},
               {"type", record.type}, {"answer", record.answer},     {"ttl", record.ttl}};
  if (!record.host.empty()) json["host"] = record.host;
  return json;
}

}  // namespace

NameDotComServer::NameDotComServer(Options options) : RestStandIn(options.knot), options_(options) {
  // Handle reads options_ and the record store, so serving begins in the constructor body, after
  // the members are initialized.
  Start([this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
}

// Stopped here and not left to the base class, because by the time a base destructor runs the
// members that Handle uses are gone.
NameDotComServer::~NameDotComServer() { Stop(); }

void NameDotComServer::AddDomain(const std::string& domain) {
  std::lock_guard lock(mutex_);
  domains_.push_back(domain);
}

int64_t NameDotComServer::AddRecord(Record record) {
  std::lock_guard lock(mutex_);
  return Keep(std::move(record));
}

std::vector<NameDotComServer::Record> NameDotComServer::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

// Takes no lock itself; AddRecord calls it with mutex_ held. Any id in the argument is
// overwritten, and since the record is a copy, the caller learns the new id from the return value.
int64_t NameDotComServer::Keep(Record record) {
  record.id = next_id_++;
  Publish(Fqdn(record), record.type, record.ttl, record.answer);
  records_.push_back(record);
  return record.id;
}

void NameDotComServer::Handle(const httplib::Request& req, httplib::Response& res) {
  // The helper returns a header name and value; the value, "Basic" plus the encoded pair, is
  // compared as a whole.
  const auto expected =
      httplib::make_basic_authentication_header(options_.username, options_.token);
  if (req.get_header_value("Authorization") != expected.second) {
    return Reply(res, 401, Problem("Unauthenticated"));
  }
  const auto parts = Segments(PathOf(req.target), "/v4/domains/");
  // Accepts a domain, its "records", or one record below that. The size is tested before parts[1]
  // is read.
  if (parts.empty() || parts.size() > 3 || (parts.size() > 1 && parts[1] != "records")) {
    return Reply(res, 404, Problem("Not Found", "the requested resource does not exist"));
  }
  const std::string& domain = parts[0];
  if (std::find(domains_.begin(), domains_.end(), domain) == domains_.end()) {
    return Reply(res, 404, Problem("Not Found", "Domain not found"));
  }

  if (req.method == "GET" && parts.size() == 1) {
    return Reply(res, 200,
                 {{"domainName", domain},
                  {"nameservers", {"ns1.name.com", "ns2.name.com"}},
                  {"locked", true},
                  {"autorenewEnabled", true}});
  }
  if (req.method == "GET" && parts.size() == 2) {
    const std::string page_text = QueryValue(req.target, "page");
    // A missing page means 1. Text that is no number becomes 0 through atoi and is refused below.
    const int page = page_text.empty() ? 1 : std::atoi(page_text.c_str());
    if (page < 1) return Reply(res, 400, Problem("Invalid Argument", "page must be positive"));
    // The pointers refer into records_, so nothing may be added or erased while they are in use.
    std::vector<const Record*> held;
    for (const Record& r : records_) {
      if (r.domain == domain) held.push_back(&r);
    }
    // With a page size of 2 and 5 records, page 2 starts at index 2, returns two records and names
    // nextPage 3 and lastPage (5 + 1) / 2 = 3. Page 3 returns the last record without those
    // members; a page beyond it gives an empty list.
    const std::size_t size = static_cast<std::size_t>(options_.page_size);
    const std::size_t first = static_cast<std::size_t>(page - 1) * size;
    Json records = Json::array();
    for (std::size_t i = first; i < held.size() && i < first + size; ++i) {
      records.push_back(RecordJson(*held[i]));
    }
    Json body = {{"records", std::move(records)}};
    if (first + size < held.size()) {
      body["nextPage"] = page + 1;
      body["lastPage"] = (held.size() + size - 1) / size;
    }
    return Reply(res, 200, body);
  }
  if (req.method == "POST" && parts.size() == 2) {
    if (!req.get_header_value("Content-Type").starts_with("application/json")) {
      return Reply(res, 403, Problem("Permission Denied", "Content-Type must be application/json"));
    }
    // Malformed JSON yields a discarded value, which is no object, so a single check covers both
    // cases.
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) return Reply(res, 400, Problem("Invalid Argument", "malformed body"));
    Record record{domain,
                  0,
                  body.value("host", ""),
                  body.value("type", ""),
                  body.value("answer", ""),
                  body.value("ttl", 300)};
    if (record.type != "TXT" && record.type != "CNAME") {
      return Reply(res, 400, Problem("Invalid Argument", "unsupported record type"));
    }
    if (record.answer.empty())
      return Reply(res, 400, Problem("Invalid Argument", "answer is required"));
    // An omitted TTL was set to 300 above, which just meets this minimum.
    if (record.ttl < 300) {
      return Reply(res, 400, Problem("Invalid Argument", "TTL must be at least 300"));
    }
    // Keep works on a copy, so the id is stored back for the reply.
    record.id = Keep(record);
    return Reply(res, 200, RecordJson(record));
  }
  if (req.method == "DELETE" && parts.size() == 3) {
    const auto found = std::find_if(records_.begin(), records_.end(), [&](const Record& r) {
      // The id is compared as text, so "07" or "abc" simply finds nothing. A record held by
      // another domain is also answered with 404.
      return r.domain == domain && std::to_string(r.id) == parts[2];
    });
    if (found == records_.end()) return Reply(res, 404, Problem("Not Found", "Record not found"));
    // Must come before the erase, which invalidates found.
    Unpublish(Fqdn(*found), found->type, found->answer);
    records_.erase(found);
    return Reply(res, 200, Json::object());
  }
  // Reached by paths that exist with a method they do not offer, such as GET on a single record.
  return Reply(res, 405, Problem("Method Not Allowed"));
}

}  // namespace quillon::fakes

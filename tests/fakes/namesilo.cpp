/*
 * Answers a small record-editing API over HTTP from two in-memory lists, the domains and the
 * records of an account. Requests reach Handle, which checks path, version, key and domain in that
 * order before it looks at the operation. Records added by request or through AddRecord both go
 * through Keep, which numbers, publishes and stores them, so the list and the published data
 * change together.
 */
#include "fakes/namesilo.h"

#include <algorithm>
#include <cstdlib>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

// The whole answer to `operation`: HTTP 200 whatever the reply code says.
void Answer(httplib::Response& res, std::string_view operation, int code, std::string_view detail,
            const std::string& more = "") {
  res.status = 200;
  res.set_content("<?xml version=\"1.0\"?><namesilo><request>" +
                      XmlElement("operation", operation) + "<ip>127.0.0.1</ip></request><reply>" +
                      XmlElement("code", std::to_string(code)) + XmlElement("detail", detail) +
                      more + "</reply></namesilo>",
                  "text/xml");
}

}  // namespace

NameSiloServer::NameSiloServer(Options options) : RestStandIn(options.knot), options_(options) {
  Start([this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
}

// Stopping has to happen here: domains_ and records_, which Handle reads, are destroyed before the
// base class destructor runs.
NameSiloServer::~NameSiloServer() { Stop(); }

void NameSiloServer::AddDomain(const std::string& domain) {
  std::lock_guard lock(mutex_);
  domains_.push_back(domain);
}

std::string NameSiloServer::AddRecord(Record record) {
  std::lock_guard lock(mutex_);
  return Keep(std::move(record));
}

std::vector<NameSiloServer::Record> NameSiloServer::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

// Takes no lock, since AddRecord calls it with mutex_ held. An ID already in the record is
// overwritten: the counter starts at 1, so the first is "5d3f0a1". The host gets its trailing dot
// only for publishing, not in the stored record.
std::string NameSiloServer::Keep(Record record) {
  record.id = "5d3f0a" + std::to_string(next_id_++);
  Publish(record.host + ".", record.type, record.ttl, record.value);
  records_.push_back(record);
  return record.id;
}

void NameSiloServer::Handle(const httplib::Request& req, httplib::Response& res) {
  const auto parts = Segments(PathOf(req.target), "/api/");
  if (req.method != "GET" || parts.size() != 1) {
    res.status = 404;
    return res.set_content("Not Found", "text/plain");
  }
  const std::string& operation = parts[0];
  const auto param = [&](std::string_view name) { return QueryValue(req.target, name); };
  if (param("version") != "1" || param("type") != "xml") {
    return Answer(res, operation, 109, "Invalid version or type");
  }
  if (param("key") != options_.key) return Answer(res, operation, 110, "Invalid API Key");
  const std::string domain = param("domain");
  if (std::find(domains_.begin(), domains_.end(), domain) == domains_.end()) {
    return Answer(res, operation, 200, "Domain is not active, or does not belong to this user");
  }

  if (operation == "dnsListRecords") {
    std::string list;
    for (const Record& r : records_) {
      if (r.domain != domain) continue;
      list += "<resource_record>" + XmlElement("record_id", r.id) + XmlElement("type", r.type) +
              XmlElement("host", r.host) + XmlElement("value", r.value) +
              XmlElement("ttl", std::to_string(r.ttl)) + "<distance>0</distance></resource_record>";
    }
    return Answer(res, operation, 300, "success", list);
  }
  if (operation == "dnsAddRecord") {
    const std::string type = param("rrtype");
    const std::string value = param("rrvalue");
    const std::string ttl_text = param("rrttl");
    // Only a missing or empty rrttl takes the default. Text that is no number becomes 0 through
    // atoi and so fails the range check below.
    const int ttl = ttl_text.empty() ? 7207 : std::atoi(ttl_text.c_str());
    if (type != "TXT" && type != "CNAME") return Answer(res, operation, 280, "Invalid RRTYPE");
    if (value.empty()) return Answer(res, operation, 280, "The value is required");
    if (ttl < 3600 || ttl > 2592001) return Answer(res, operation, 280, "Invalid TTL");
    const std::string host = param("rrhost");
    Record record{domain, "", type, host.empty() ? domain : host + "." + domain, value, ttl};
    return Answer(res, operation, 300, "success", XmlElement("record_id", Keep(record)));
  }
  if (operation == "dnsDeleteRecord") {
    const std::string id = param("rrid");
    // An ID held under another domain is reported as invalid, just like an unknown one.
    const auto found = std::find_if(records_.begin(), records_.end(), [&](const Record& r) {
      return r.domain == domain && r.id == id;
    });
    if (found == records_.end()) return Answer(res, operation, 280, "Invalid record ID");
    // Withdrawn before erasing, because erase invalidates found, whose fields are the arguments
    // here.
    Unpublish(found->host + ".", found->type, found->value);
    records_.erase(found);
    return Answer(res, operation, 300, "success");
  }
  return Answer(res, operation, 102, "Invalid operation");
}

}  // namespace quillon::fakes

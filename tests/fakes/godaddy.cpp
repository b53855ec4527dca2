/*
 * Answers HTTP requests for the record set at one domain, type and name, and mirrors each change
 * into the DNS publisher. Handle checks the credentials, then the path, then the domain, and only
 * then branches on the method. Tests seed domains_ and records_ through the Add methods, which
 * share those vectors with Handle. A PUT builds and checks the full new set before it touches the
 * old one, so a refused request changes nothing.
 */
#include "fakes/godaddy.h"

#include <algorithm>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;

// A null `fields` is left out of the body, so simple errors carry just code and message.
Json ErrorBody(const std::string& code, const std::string& message, Json fields = nullptr) {
  Json body = {{"code", code}, {"message", message}};
  if (!fields.is_null()) body["fields"] = std::move(fields);
  return body;
}

}  // namespace

// Start comes last, in the body, because the handler uses options_ and the other members, which
// are built by then.
GoDaddyServer::GoDaddyServer(Options options) : RestStandIn(options.knot), options_(options) {
  Start([this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
}

// Stopping here, not in the base destructor, matters: the handler uses members of this class,
// which are gone by the time the base destructor runs.
GoDaddyServer::~GoDaddyServer() { Stop(); }

void GoDaddyServer::AddDomain(const std::string& domain) {
  std::lock_guard lock(mutex_);
  domains_.push_back(domain);
}

// The domain is not checked against domains_. A record under a domain that was not added is
// published, but requests for it get UNKNOWN_DOMAIN.
void GoDaddyServer::AddRecord(const Record& record) {
  std::lock_guard lock(mutex_);
  Publish(OwnerName(record.name, record.domain), record.type, record.ttl, record.data);
  records_.push_back(record);
}

// Nothing resets the flag. GET and DELETE do not look at it.
void GoDaddyServer::RefuseWrites() {
  std::lock_guard lock(mutex_);
  refuse_writes_ = true;
}

std::vector<GoDaddyServer::Record> GoDaddyServer::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void GoDaddyServer::Handle(const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("Authorization") != "sso-key " + options_.key + ":" + options_.secret) {
    return Reply(res, 401,
                 ErrorBody("UNABLE_TO_AUTHENTICATE",
                           "Unauthorized : Could not authenticate API key/secret"));
  }
  const auto parts = Segments(PathOf(req.target), "/v1/domains/");
  if (parts.size() != 4 || parts[1] != "records") {
    return Reply(res, 404, ErrorBody("NOT_FOUND", "The requested resource was not found"));
  }
  const std::string& domain = parts[0];
  const std::string& type = parts[2];
  const std::string& name = parts[3];
  if (std::find(domains_.begin(), domains_.end(), domain) == domains_.end()) {
    return Reply(res, 404,
                 ErrorBody("UNKNOWN_DOMAIN",
                           "The given domain is not registered, or "
                           "does not have a zone file"));
  }
  // Matching is exact and case-sensitive on all three fields. The lambda refers to the path parts
  // above, so it must not outlive this call.
  const auto in_set = [&](const Record& r) {
    return r.domain == domain && r.type == type && r.name == name;
  };

  // A set without records is answered with 200 and an empty array, whereas DELETE answers 404 for
  // it.
  if (req.method == "GET") {
    Json list = Json::array();
    for (const Record& r : records_) {
      if (in_set(r)) {
        list.push_back({{"data", r.data}, {"name", r.name}, {"ttl", r.ttl}, {"type", r.type}});
      }
    }
    return Reply(res, 200, list);
  }
  if (req.method == "PUT") {
    if (!req.get_header_value("Content-Type").starts_with("application/json")) {
      return Reply(res, 415, ErrorBody("UNSUPPORTED_MEDIA_TYPE", "Unsupported Media Type"));
    }
    // This comes before the body is parsed, so even a malformed body gets this refusal once the
    // flag is set.
    if (refuse_writes_) {
      return Reply(res, 422,
                   ErrorBody("INVALID_BODY",
                             "Request body doesn't fulfill schema, see details in "
                             "`fields`",
                             Json::array({{{"code", "UNEXPECTED_TYPE"},
                                           {"message", "is not a valid record"},
                                           {"path", "records[0].data"}}})));
    }
    // With exceptions off, bad JSON yields a discarded value, which is not an array and so falls
    // into the 422 below.
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_array() || body.empty()) {
      return Reply(res, 422, ErrorBody("INVALID_BODY", "Request body must be a non-empty array"));
    }
    // Records are collected here first; a bad item at any index returns before records_ or the
    // published data change.
    std::vector<Record> set;
    for (std::size_t i = 0; i < body.size(); ++i) {
      const Json& item = body[i];
      const std::string at = "records[" + std::to_string(i) + "]";
      if (!item.is_object() || !item.contains("data") || !item["data"].is_string() ||
          item["data"].get<std::string>().empty()) {
        return Reply(res, 422,
                     ErrorBody("INVALID_BODY", "Request body doesn't fulfill schema",
                               Json::array({{{"code", "MISSING_PROPERTY"},
                                             {"message", "data is required"},
                                             {"path", at + ".data"}}})));
      }
      // The set is named by the path; a record naming another type or name does not belong.
      if (item.value("type", type) != type || item.value("name", name) != name) {
        return Reply(res, 422,
                     ErrorBody("INVALID_BODY", "Record does not match the path",
                               Json::array({{{"code", "MISMATCH"},
                                             {"message", "type and name must match"},
                                             {"path", at}}})));
      }
      // A missing ttl counts as 3600. The lower bound is inclusive: 600 passes, 599 is refused.
      const int ttl = item.value("ttl", 3600);
      if (ttl < 600) {
        return Reply(res, 422,
                     ErrorBody("INVALID_BODY", "Request body doesn't fulfill schema",
                               Json::array({{{"code", "OUT_OF_RANGE"},
                                             {"message", "ttl must be at least 600"},
                                             {"path", at + ".ttl"}}})));
      }
      set.push_back({domain, type, name, item["data"].get<std::string>(), ttl});
    }
    // Old values go out before new ones come in. In the other order, a value present in both sets
    // would be published and then withdrawn again.
    for (const Record& r : records_) {
      if (in_set(r)) Unpublish(OwnerName(name, domain), type, r.data);
    }
    std::erase_if(records_, in_set);
    for (const Record& r : set) {
      Publish(OwnerName(name, domain), type, r.ttl, r.data);
      records_.push_back(r);
    }
    return Reply(res, 200, nullptr);
  }
  if (req.method == "DELETE") {
    if (std::none_of(records_.begin(), records_.end(), in_set)) {
      return Reply(res, 404, ErrorBody("NOT_FOUND", "No records found for the type and name"));
    }
    // Withdrawal needs each record's data, so it runs before the erase.
    for (const Record& r : records_) {
      if (in_set(r)) Unpublish(OwnerName(name, domain), type, r.data);
    }
    std::erase_if(records_, in_set);
    return Reply(res, 204, nullptr);
  }
  return Reply(res, 405, ErrorBody("METHOD_NOT_ALLOWED", "Method not allowed"));
}

}  // namespace quillon::fakes

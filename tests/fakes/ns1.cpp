/*
 * Serves zones and their DNS records over HTTP from memory, each record with a list of answers.
 * Handle checks the key first, then the path and the zone, and then reads, creates, changes or
 * deletes the one record the path names. PublishAll publishes or withdraws all answers of a
 * record, and each change to records_ is paired with a call to it.
 */
#include "fakes/ns1.h"

#include <algorithm>
#include <optional>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;

Json Message(const std::string& text) { return {{"message", text}}; }

Json RecordJson(const Ns1Server::Record& record) {
  Json answers = Json::array();
  for (const std::string& answer : record.answers) {
    // The argument is built before push_back runs, so size() is still the old count and the IDs
    // run a0, a1, a2. The inner braces make a one-element array of the answer, the same shape
    // AnswersOf accepts.
    answers.push_back({{"answer", {answer}}, {"id", "a" + std::to_string(answers.size())}});
  }
  return {{"zone", record.zone}, {"domain", record.domain},       {"type", record.type},
          {"ttl", record.ttl},   {"answers", std::move(answers)}, {"filters", Json::array()},
          {"tier", 1},           {"id", "rec-" + record.domain}};
}

// The one-field answers of a body, or nothing when one is malformed.
std::optional<std::vector<std::string>> AnswersOf(const Json& answers) {
  if (!answers.is_array() || answers.empty()) return std::nullopt;
  std::vector<std::string> texts;
  for (const Json& answer : answers) {
    // The key must be known to exist before the const lookup below, which nlohmann::json leaves
    // undefined for a missing key.
    if (!answer.is_object() || !answer.contains("answer")) return std::nullopt;
    const Json& fields = answer["answer"];
    if (!fields.is_array() || fields.size() != 1 || !fields[0].is_string()) return std::nullopt;
    texts.push_back(fields[0].get<std::string>());
  }
  return texts;
}

}  // namespace

Ns1Server::Ns1Server(Options options) : RestStandIn(options.knot), options_(options) {
  Start([this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
}

// Ends serving while zones_ and records_, which Handle uses, still exist.
Ns1Server::~Ns1Server() { Stop(); }

void Ns1Server::AddZone(const std::string& zone) {
  std::lock_guard lock(mutex_);
  zones_.push_back(zone);
}

// Unlike a PUT, this checks neither that the zone is known nor that the record is new. Of two with
// the same zone, name and type, Handle finds the first.
void Ns1Server::AddRecord(const Record& record) {
  std::lock_guard lock(mutex_);
  PublishAll(record, true);
  records_.push_back(record);
}

std::vector<Ns1Server::Record> Ns1Server::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void Ns1Server::PublishAll(const Record& record, bool add) {
  for (const std::string& answer : record.answers) {
    if (add) {
      Publish(record.domain + ".", record.type, record.ttl, answer);
    } else {
      Unpublish(record.domain + ".", record.type, answer);
    }
  }
}

void Ns1Server::Handle(const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value("X-NSONE-Key") != options_.key) {
    return Reply(res, 401, Message("Unauthorized"));
  }
  const auto parts = Segments(PathOf(req.target), "/v1/zones/");
  // One segment names a zone, three name a record by zone, domain and type; two name nothing.
  if (parts.empty() || (parts.size() != 1 && parts.size() != 3)) {
    return Reply(res, 404, Message("Not Found"));
  }
  const std::string& zone = parts[0];
  if (std::find(zones_.begin(), zones_.end(), zone) == zones_.end()) {
    return Reply(res, 404, Message("zone not found"));
  }
  if (parts.size() == 1) {
    if (req.method != "GET") return Reply(res, 405, Message("Method Not Allowed"));
    Json records = Json::array();
    for (const Record& r : records_) {
      if (r.zone == zone) records.push_back({{"domain", r.domain}, {"type", r.type}});
    }
    return Reply(res, 200,
                 {{"zone", zone},
                  {"ttl", 3600},
                  {"dns_servers", {"dns1.p01.nsone.net", "dns2.p01.nsone.net"}},
                  {"records", std::move(records)}});
  }
  const std::string& domain = parts[1];
  const std::string& type = parts[2];
  // The dot keeps "notexample.com" out of the zone "example.com", which a bare suffix test would
  // let in.
  if (domain != zone && !domain.ends_with("." + zone)) {
    return Reply(res, 400, Message("invalid: FQDN must be within zone"));
  }
  const auto found = std::find_if(records_.begin(), records_.end(), [&](const Record& r) {
    return r.zone == zone && r.domain == domain && r.type == type;
  });
  if (req.method == "GET" || req.method == "DELETE") {
    if (found == records_.end()) return Reply(res, 404, Message("record not found"));
    if (req.method == "GET") return Reply(res, 200, RecordJson(*found));
    PublishAll(*found, false);
    records_.erase(found);
    return Reply(res, 200, Json::object());
  }
  if (req.method != "PUT" && req.method != "POST") {
    return Reply(res, 405, Message("Method Not Allowed"));
  }
  if (!req.get_header_value("Content-Type").starts_with("application/json")) {
    return Reply(res, 400, Message("request body must be JSON"));
  }
  const Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object()) return Reply(res, 400, Message("invalid JSON"));
  // A member left out defaults to the URL's value and passes; one that is present has to agree
  // with it.
  if (body.value("zone", zone) != zone || body.value("domain", domain) != domain ||
      body.value("type", type) != type) {
    return Reply(res, 400, Message("zone, domain and type must match the URL"));
  }
  // Stays empty when the body has no answers, which PUT refuses and POST takes as keeping the old
  // ones. Malformed answers are refused for both before anything changes.
  std::optional<std::vector<std::string>> answers;
  if (body.contains("answers")) {
    answers = AnswersOf(body["answers"]);
    if (!answers) return Reply(res, 400, Message("invalid answers"));
  }
  if (req.method == "PUT") {
    if (found != records_.end()) return Reply(res, 400, Message("record already exists"));
    if (!answers) return Reply(res, 400, Message("a record needs answers"));
    Record record{zone, domain, type, body.value("ttl", 3600), *answers};
    PublishAll(record, true);
    records_.push_back(record);
    return Reply(res, 200, RecordJson(record));
  }
  if (found == records_.end()) return Reply(res, 404, Message("record not found"));
  // The old answers are withdrawn before they are overwritten, since afterwards nothing would say
  // which ones to remove. Republishing also runs for a body with only a TTL, so that the published
  // answers carry the new value.
  PublishAll(*found, false);
  if (answers) found->answers = *answers;
  found->ttl = body.value("ttl", found->ttl);
  PublishAll(*found, true);
  return Reply(res, 200, RecordJson(*found));
}

}  // namespace quillon::fakes

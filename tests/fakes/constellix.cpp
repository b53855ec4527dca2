/*
 * Serves domain search and TXT record calls from in-memory lists, with each request signed by a
 * token that is recomputed here. Handle is the single entry point: forced failures come first,
 * then token and content type, then routing on the path segments. Record changes pass through
 * PublishRecord, which mirrors the enabled values to knot. Tests set up domains, records and
 * failures through the public methods, which lock the mutex. A domain should exist before its
 * records are added, since the owner name is built from it.
 */
#include "fakes/constellix.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;

Json Errors(const std::string& message) { return {{"errors", Json::array({message})}}; }

std::string HmacSha1Base64(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &size);
  // Base64 turns each started group of 3 bytes into 4 characters: the 20 bytes of SHA-1 give 4 * 7
  // = 28. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(size));
  return out;
}

// A quoted TXT value as the DNS serves it: quotes off, \" and \\ undone.
std::string Unquote(const std::string& value) {
  // A value without both quotes is passed through unchanged, and so is a lone quote character.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
  std::string text;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    text += value[i];
  }
  return text;
}

Json ValuesJson(const std::vector<ConstellixServer::Value>& values) {
  Json list = Json::array();
  for (const auto& v : values)
    list.push_back({{"value", v.value}, {"disableFlag", v.disable_flag}});
  return list;
}

Json RecordJson(const ConstellixServer::Record& r) {
  return {{"id", r.id},
          {"type", "TXT"},
          {"recordType", "txt"},
          {"name", r.name},
          {"ttl", r.ttl},
          {"noAnswer", false},
          {"note", ""},
          {"gtdRegion", 1},
          {"parentId", r.domain_id},
          {"parent", "domain"},
          {"source", "Domain"},
          {"value", ValuesJson(r.values)},
          {"roundRobin", ValuesJson(r.values)}};
}

// {"name","ttl","roundRobin":[{"value","disableFlag"}]}; "" when the body is good.
std::string ReadRecordBody(const std::string& body, ConstellixServer::Record& record) {
  // With exceptions off, malformed text gives a discarded value, which is not an object, so it is
  // refused by the next check.
  const Json json = Json::parse(body, nullptr, false);
  if (!json.is_object()) return "Invalid JSON body";
  if (!json.contains("name") || !json["name"].is_string()) return "name is required";
  if (!json.contains("ttl") || !json["ttl"].is_number_integer() || json["ttl"].get<int>() < 0) {
    return "ttl must be a non-negative integer";
  }
  const auto rr = json.find("roundRobin");
  if (rr == json.end() || !rr->is_array() || rr->empty()) return "roundRobin is required";
  // From here the record is modified although a later entry may still be refused, so callers must
  // pass a scratch record and drop it on error.
  record.name = json["name"].get<std::string>();
  record.ttl = json["ttl"].get<int>();
  record.values.clear();
  for (const Json& entry : *rr) {
    if (!entry.is_object() || !entry.contains("value") || !entry["value"].is_string() ||
        entry["value"].get<std::string>().empty()) {
      return "roundRobin value is required";
    }
    // An entry without disableFlag counts as enabled.
    record.values.push_back({entry["value"].get<std::string>(), entry.value("disableFlag", false)});
  }
  return "";
}

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The base is initialized first, so it reads options.knot before options is moved from. Start
// comes last, when the members that Handle uses exist.
ConstellixServer::ConstellixServer(Options options)
    : RestStandIn(options.knot), options_(std::move(options)) {
  Start([this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
}

// Must happen here and not be left to the base destructor, which runs after the members that
// Handle uses are destroyed.
ConstellixServer::~ConstellixServer() { Stop(); }

// Domains and records draw from one id sequence: a first domain gets 81000 and a record added next
// gets 81001. Names are not checked for duplicates.
int64_t ConstellixServer::AddDomain(const std::string& name) {
  std::lock_guard lock(mutex_);
  domains_.emplace_back(next_id_, name);
  return next_id_++;
}

// With an unknown domain_id the record is stored but not published, as there is no domain name to
// build its owner from.
int64_t ConstellixServer::AddRecord(int64_t domain_id, const std::string& name,
                                    std::vector<Value> values) {
  std::lock_guard lock(mutex_);
  Record record{next_id_++, domain_id, name, 60, std::move(values)};
  PublishRecord(record, true);
  records_.push_back(record);
  return record.id;
}

// Replaces any failures still pending instead of adding to them; a count of 0 ends them.
void ConstellixServer::FailNext(int count, int status, const std::string& reset) {
  std::lock_guard lock(mutex_);
  fail_count_ = count;
  fail_status_ = status;
  fail_reset_ = reset;
}

std::vector<ConstellixServer::Record> ConstellixServer::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::string ConstellixServer::CheckToken(const std::string& token) const {
  const auto first = token.find(':');
  // When there is no first colon, npos is passed on as it is, because npos + 1 would wrap to 0 and
  // search from the start.
  const auto second = token.find(':', first == std::string::npos ? first : first + 1);
  if (first == std::string::npos || second == std::string::npos) {
    return "Missing or malformed x-cns-security-token header";
  }
  const std::string key = token.substr(0, first);
  // For "k:m:5" the colons are at 1 and 3, so this takes one character from index 2, "m", and the
  // time is "5".
  const std::string mac = token.substr(first + 1, second - first - 1);
  const std::string time = token.substr(second + 1);
  if (key != options_.api_key) return "Invalid API key";
  // The time is everything after the second colon, so a token with a third colon is refused here
  // as well.
  if (time.empty() || time.find_first_not_of("0123456789") != std::string::npos) {
    return "Invalid request date";
  }
  const int64_t skew = NowMillis() - std::stoll(time);
  // The limit itself is allowed: with the default window, a skew of 300000 ms passes and 300001
  // does not.
  if (std::abs(skew) > options_.window.count()) {
    return "Request date is outside the allowed time window";
  }
  // The HMAC covers the time exactly as sent, not the parsed number, so a leading zero changes the
  // expected value.
  if (mac != HmacSha1Base64(options_.secret_key, time)) return "Invalid HMAC";
  return "";
}

// Disabled values are skipped both ways, so removing a record withdraws just what adding it
// published.
void ConstellixServer::PublishRecord(const Record& record, bool add) {
  const auto domain = std::find_if(domains_.begin(), domains_.end(),
                                   [&](const auto& d) { return d.first == record.domain_id; });
  if (domain == domains_.end()) return;
  const std::string owner = OwnerName(record.name, domain->second);
  for (const Value& v : record.values) {
    if (v.disable_flag) continue;
    if (add) {
      Publish(owner, "TXT", record.ttl, Unquote(v.value));
    } else {
      Unpublish(owner, "TXT", Unquote(v.value));
    }
  }
}

void ConstellixServer::Handle(const httplib::Request& req, httplib::Response& res) {
  // Runs before the token check, so a request with a bad token uses up a forced failure too. After
  // FailNext(2, 429, "") two requests get 429 and the third is handled normally.
  if (fail_count_ > 0) {
    --fail_count_;
    if (!fail_reset_.empty()) res.set_header("X-Ratelimit-Reset", fail_reset_);
    return Reply(res, fail_status_,
                 Errors(fail_status_ == 429 ? "Too many requests" : "Service unavailable"));
  }
  if (const std::string refused = CheckToken(req.get_header_value("x-cns-security-token"));
      !refused.empty()) {
    return Reply(res, 401, Errors(refused));
  }
  // Applies to GET and DELETE as well, and the match is exact: adding "; charset=utf-8" is
  // refused.
  if (req.get_header_value("Content-Type") != "application/json") {
    return Reply(res, 415, Errors("Content-Type must be application/json"));
  }
  const auto parts = Segments(PathOf(req.target), "/v1/domains/");
  const std::string exact = QueryValue(req.target, "exact");

  if (req.method == "GET" && parts == std::vector<std::string>{"search"}) {
    Json found = Json::array();
    for (const auto& [id, name] : domains_) {
      if (name == exact) found.push_back({{"id", id}, {"name", name}, {"status", "ACTIVE"}});
    }
    if (found.empty()) return Reply(res, 404, Errors("Domain not found"));
    return Reply(res, 200, found);
  }
  // The size test comes first so that parts[1] and parts[2] exist when they are read.
  if (parts.size() < 3 || parts[1] != "records" || parts[2] != "txt") {
    return Reply(res, 404, Errors("Not found"));
  }
  // Text that is not a number becomes 0, which matches no domain because ids start at 81000, so it
  // ends in the 404 below.
  const int64_t domain_id = std::atoll(parts[0].c_str());
  if (std::none_of(domains_.begin(), domains_.end(),
                   [&](const auto& d) { return d.first == domain_id; })) {
    return Reply(res, 404, Errors("Domain not found"));
  }

  // Must precede the lookup by record id, where "search" would be read as id 0 and not be found.
  if (req.method == "GET" && parts.size() == 4 && parts[3] == "search") {
    Json found = Json::array();
    for (const Record& r : records_) {
      if (r.domain_id == domain_id && r.name == exact) found.push_back(RecordJson(r));
    }
    if (found.empty()) return Reply(res, 404, Errors("Record not found"));
    return Reply(res, 200, found);
  }
  if (req.method == "POST" && parts.size() == 3) {
    // Takes the next id without consuming it; the counter moves on only after all checks pass, so
    // a refused POST leaves no gap.
    Record record{next_id_, domain_id, "", 0, {}};
    if (const std::string bad = ReadRecordBody(req.body, record); !bad.empty()) {
      return Reply(res, 400, Errors(bad));
    }
    for (const Record& r : records_) {
      if (r.domain_id == domain_id && r.name == record.name) {
        return Reply(res, 400, Errors("Record with this name already exists"));
      }
    }
    ++next_id_;
    PublishRecord(record, true);
    records_.push_back(record);
    // Creation answers with a one-element array, while GET by id answers with a plain object.
    return Reply(res, 200, Json::array({RecordJson(record)}));
  }
  if (parts.size() != 4) return Reply(res, 404, Errors("Not found"));
  const int64_t record_id = std::atoll(parts[3].c_str());
  const auto it = std::find_if(records_.begin(), records_.end(), [&](const Record& r) {
    return r.domain_id == domain_id && r.id == record_id;
  });
  if (it == records_.end()) return Reply(res, 404, Errors("Record not found"));

  if (req.method == "GET") return Reply(res, 200, RecordJson(*it));
  if (req.method == "PUT") {
    // Works on a copy so that a bad body leaves the stored record untouched. The copy keeps id and
    // domain_id, which the body cannot change.
    Record updated = *it;
    if (const std::string bad = ReadRecordBody(req.body, updated); !bad.empty()) {
      return Reply(res, 400, Errors(bad));
    }
    // Old values are withdrawn before the new ones go out; in the other order, a value present in
    // both versions could end up removed.
    PublishRecord(*it, false);
    PublishRecord(updated, true);
    *it = updated;
    return Reply(res, 200, {{"success", "Record updated successfully"}});
  }
  if (req.method == "DELETE") {
    // Must come before erase, which invalidates the iterator.
    PublishRecord(*it, false);
    records_.erase(it);
    return Reply(res, 200, {{"success", "Record deleted successfully"}});
  }
  return Reply(res, 405, Errors("Method not allowed"));
}

}  // namespace quillon::fakes

/*
 * Imitates a DNS management API in memory, with every call arriving as a signed JSON POST at one
 * handler. The handler logs the call, checks identity, time, signature and content type in that
 * order, and only then parses the body and picks an action by path. Apart from the domain listing,
 * the actions first need a known domain. Records are kept in the state and, where they qualify,
 * published to knot. The state's mutex is held for a whole request and by each accessor that
 * touches the state directly.
 */
#include "fakes/btdomain.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {

using Json = nlohmann::json;

struct BtDomainServer::State {
  struct Domain {
    int64_t id;
    std::string name;
    int64_t type;
  };
  Options options;
  mutable std::mutex mutex;
  std::vector<Domain> domains;
  std::vector<Record> records;
  std::vector<Call> calls;
  // Domains and records draw from the same counter: if the first domain gets 501, a record added
  // next gets 502.
  int64_t next_id = 501;

  const Domain* FindDomain(int64_t id, int64_t type) const {
    for (const Domain& d : domains) {
      if (d.id == id && d.type == type) return &d;
    }
    return nullptr;
  }
  // Does nothing without a knot, for a type other than TXT, or when no domain has the record's id;
  // the record itself is still kept or removed by the caller. The caller must hold the mutex.
  void Publish(const Record& r, bool add) {
    const Domain* domain = nullptr;
    for (const Domain& d : domains) {
      if (d.id == r.domain_id) domain = &d;
    }
    if (options.knot == nullptr || domain == nullptr || r.type != "TXT") return;
    const std::string owner = OwnerName(r.record, domain->name);
    if (add) {
      options.knot->AddRecord(owner, "TXT", 60, r.value);
    } else {
      options.knot->RemoveRecord(owner, "TXT", r.value);
    }
  }
};

namespace {

void Reply(httplib::Response& res, const Json& data, const std::string& msg = "success") {
  res.set_content(Json{{"status", true}, {"msg", msg}, {"data", data}}.dump(), "application/json");
}

// Refusals keep the HTTP status the service uses; the client reads only the body.
void Refuse(httplib::Response& res, int status, const std::string& msg) {
  res.status = status;
  res.set_content(Json{{"status", false}, {"msg", msg}, {"data", nullptr}}.dump(),
                  "application/json");
}

// Page fields arrive as texts; numbers are taken too.
int64_t Number(const Json& body, const char* key, int64_t fallback) {
  const auto it = body.find(key);
  if (it == body.end()) return fallback;
  // Fractions are cut towards zero, so 2.9 becomes 2. A text such as "25" gives 25, while one that
  // isn't a number gives 0 and not the fallback, which is only for missing keys and other types.
  if (it->is_number()) return static_cast<int64_t>(std::trunc(it->get<double>()));
  if (it->is_string()) return std::atoll(it->get<std::string>().c_str());
  return fallback;
}

}  // namespace

BtDomainServer::BtDomainServer(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  server_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    const std::string path(PathOf(req.target));
    const std::string timestamp = req.get_header_value("X-Timestamp");
    // The client has to sign these five parts in this order, joined by line feeds, with the body
    // byte for byte as sent.
    const std::string expected =
        HmacSha256Hex(s.options.secret_key, s.options.account_id + "\n" + timestamp + "\n" +
                                                req.method + "\n" + path + "\n" + req.body);
    // Stored before the first refusal, so a test can see whether the signature was right even when
    // the call fails for another reason.
    s.calls.push_back({path, req.body, req.get_header_value("X-Signature") == expected});

    if (req.get_header_value("X-Account-ID") != s.options.account_id ||
        req.get_header_value("X-Access-Key") != s.options.access_key) {
      return Refuse(res, 401, "AccessKey 无效");
    }
    // Up to 300 seconds either way is accepted. Text that isn't a number reads as 0 and so falls
    // far outside that window.
    if (timestamp.empty() || std::llabs(std::atoll(timestamp.c_str()) - NowSeconds()) > 300) {
      return Refuse(res, 401, "请求已过期");
    }
    if (!s.calls.back().signature_ok) return Refuse(res, 401, "签名验证失败");
    if (!req.get_header_value("Content-Type").starts_with("application/json")) {
      return Refuse(res, 400, "Content-Type 必须为 application/json");
    }
    const Json body = Json::parse(req.body, nullptr, false);
    // Malformed JSON is caught here too, since a discarded value is not an object; the value()
    // calls below would throw on anything else.
    if (!body.is_object()) return Refuse(res, 400, "请求参数错误");

    if (path == "/api/v1/dns/manage/list_domains") {
      const std::string keyword = body.value("keyword", "");
      const int64_t page = std::max<int64_t>(Number(body, "p", 1), 1);
      const int64_t rows = std::clamp<int64_t>(Number(body, "rows", 10), 1, 100);
      Json list = Json::array();
      int64_t matched = 0;
      for (const auto& d : s.domains) {
        if (d.name.find(keyword) == std::string::npos) continue;
        // Integer division gives each match its page: with 10 rows, matches 0 to 9 fall on page 1
        // and match 10 on page 2. Counting goes on past the wanted page, so total covers all
        // matches.
        if (matched++ / rows + 1 != page) continue;
        list.push_back({{"full_domain", d.name}, {"local_id", d.id}, {"domain_type", d.type}});
      }
      return Reply(res, {{"data", list}, {"total", matched}});
    }
    // Both id and type must fit. This comes before the remaining paths are compared, so an unknown
    // path with an unknown domain is answered as a missing domain and not with 404.
    const State::Domain* domain =
        s.FindDomain(Number(body, "domain_id", 0), Number(body, "domain_type", 0));
    if (domain == nullptr) return Refuse(res, 200, "域名不存在");
    if (path == "/api/v1/dns/record/create") {
      // The id is taken before the checks, so a refused create leaves a gap in the numbering.
      Record r{s.next_id++, domain->id, body.value("record", ""), body.value("type", ""),
               body.value("value", "")};
      if (r.record.empty() || r.type.empty() || r.value.empty()) {
        return Refuse(res, 200, "参数不完整");
      }
      for (const Record& other : s.records) {
        if (other.domain_id == r.domain_id && other.record == r.record && other.type == r.type &&
            other.value == r.value) {
          return Refuse(res, 200, "记录已存在");
        }
      }
      s.Publish(r, true);
      s.records.push_back(r);
      return Reply(res, {{"record_id", r.id}}, "添加成功");
    }
    if (path == "/api/v1/dns/record/list") {
      const std::string key = body.value("searchKey", "");
      const int64_t rows = std::clamp<int64_t>(Number(body, "rows", 10), 1, 100);
      Json list = Json::array();
      for (const Record& r : s.records) {
        // The key may stand anywhere in the record name, and an empty key matches every record of
        // the domain.
        if (r.domain_id != domain->id || r.record.find(key) == std::string::npos) continue;
        if (static_cast<int64_t>(list.size()) >= rows) break;
        list.push_back({{"record_id", r.id},
                        {"record", r.record},
                        {"type", r.type},
                        {"value", r.value},
                        {"ttl", 600},
                        {"line", "默认"}});
      }
      return Reply(res, {{"data", list}, {"total", list.size()}});
    }
    if (path == "/api/v1/dns/record/delete") {
      const int64_t id = Number(body, "record_id", 0);
      const auto it = std::find_if(s.records.begin(), s.records.end(), [&](const Record& r) {
        // A record id that belongs to another domain counts as not found.
        return r.id == id && r.domain_id == domain->id;
      });
      if (it == s.records.end()) return Refuse(res, 200, "记录不存在");
      // Must come before the erase, because it still reads the record through the iterator.
      s.Publish(*it, false);
      s.records.erase(it);
      return Reply(res, nullptr, "删除成功");
    }
    Refuse(res, 404, "接口不存在");
  });
  server_.Start();
}

// The handler works on the state through this, so the server has to stop before the members are
// destroyed.
BtDomainServer::~BtDomainServer() { server_.Stop(); }

std::string BtDomainServer::Url() const { return server_.Url(""); }

int64_t BtDomainServer::AddDomain(const std::string& full_domain, int64_t domain_type) {
  std::lock_guard lock(state_->mutex);
  state_->domains.push_back({state_->next_id++, full_domain, domain_type});
  return state_->domains.back().id;
}

int64_t BtDomainServer::AddRecord(int64_t domain_id, const std::string& record,
                                  const std::string& type, const std::string& value) {
  std::lock_guard lock(state_->mutex);
  // Fields, duplicates and the domain id go unchecked here. A record with an unknown domain id is
  // kept but not published, and a listing can't reach it until such a domain exists.
  Record r{state_->next_id++, domain_id, record, type, value};
  state_->Publish(r, true);
  state_->records.push_back(r);
  return r.id;
}

std::vector<BtDomainServer::Record> BtDomainServer::Records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::vector<BtDomainServer::Call> BtDomainServer::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::vector<std::string> BtDomainServer::Paths() const {
  std::vector<std::string> paths;
  // Calls() does the locking and returns a copy; holding the mutex here as well would lock it
  // twice.
  for (const Call& call : Calls()) paths.push_back(call.path);
  return paths;
}

}  // namespace quillon::fakes

/*
 * Keeps domains and records in memory and answers four RPC actions from them: each handler reads
 * its parameters, refuses what it cannot serve, then lists or changes the stored rows. The
 * constructor registers the handlers with the RPC front before starting it, and from then on
 * requests and the test-side methods share the state under one mutex. Adding and deleting pass
 * through the same publishing helper, which looks the domain up first, so a domain has to be added
 * before a record of it can reach the knot instance.
 */
#include "fakes/alidns.h"

#include <algorithm>
#include <optional>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;
using Params = AliyunRpcServer::Params;
using Refusal = AliyunRpcServer::Refusal;

// Absent and empty values give the fallback. Text that is no number becomes 0 through atoi, and
// the caller's range check settles the rest: "abc" as TTL is refused, while as PageSize in
// DescribeDomains it is raised to 1.
int IntParam(const Params& params, const std::string& name, int fallback) {
  const auto it = params.find(name);
  if (it == params.end() || it->second.empty()) return fallback;
  return std::atoi(it->second.c_str());
}

// The parameters an action cannot do without, or the refusal naming the first one missing.
std::optional<Refusal> Require(const Params& params, std::initializer_list<const char*> names) {
  // An empty value counts as missing, and names are tried in the order listed: a request without
  // RR and Value is refused for RR.
  for (const char* name : names) {
    const auto it = params.find(name);
    if (it == params.end() || it->second.empty()) return AliyunRpcServer::Missing(name);
  }
  return std::nullopt;
}

const Refusal kNoSuchDomain{400, "InvalidDomainName.NoExist",
                            "The specified domain name does not exist."};

}  // namespace

// The methods here take no lock; callers hold the mutex, which is not recursive, so locking again
// inside them would deadlock. Domains and records draw on the same next_id: a first domain gets
// 1000, a record after it 1001.
struct AlidnsServer::State {
  Options options;
  mutable std::mutex mutex;
  std::vector<Domain> domains;
  std::vector<Record> records;
  int next_id = 1000;

  // Either spelling of the name matches. The result points into the vector, so it must not be kept
  // past a later push_back to domains.
  const Domain* FindDomain(const std::string& name) const {
    for (const Domain& d : domains) {
      if (d.name == name || d.puny_code == name) return &d;
    }
    return nullptr;
  }
  // A record of an unknown domain is skipped without an error. The owner name is built on the
  // ASCII form because the record may carry the Unicode one.
  void Publish(const Record& r, bool add) {
    const Domain* domain = FindDomain(r.domain);
    if (domain == nullptr) return;
    PublishInKnot(options.knot, add, OwnerName(r.rr, domain->puny_code), r.type, r.ttl, r.value);
  }

  AliyunRpcServer::Answer DescribeDomains(const Params& params) {
    // Out-of-range sizes are clamped here, not refused: with the default limit, a PageSize of 500
    // is served as 100 and the answer reports 100.
    const int size = std::clamp(IntParam(params, "PageSize", 20), 1, options.max_page_size);
    const int page = std::max(IntParam(params, "PageNumber", 1), 1);
    Json rows = Json::array();
    // Pages count from 1, so page 2 with size 100 starts at index 100. A page past the end gives
    // no rows but still the full TotalCount, which lets a client stop.
    for (auto i = static_cast<std::size_t>((page - 1) * size);
         i < domains.size() && rows.size() < static_cast<std::size_t>(size); ++i) {
      const Domain& d = domains[i];
      rows.push_back({{"DomainId", d.id},
                      {"DomainName", d.name},
                      {"PunyCode", d.puny_code},
                      {"RecordCount", 0},
                      {"DnsServers", {{"DnsServer", Json::array({"ns1.example.test"})}}}});
    }
    return Json{{"TotalCount", domains.size()},
                {"PageNumber", page},
                {"PageSize", size},
                {"Domains", {{"Domain", rows}}}};
  }

  AliyunRpcServer::Answer AddDomainRecord(const Params& params) {
    if (auto missing = Require(params, {"DomainName", "RR", "Type", "Value"})) return *missing;
    const Domain* domain = FindDomain(params.at("DomainName"));
    if (domain == nullptr) return kNoSuchDomain;
    const int ttl = IntParam(params, "TTL", 600);
    if (ttl < 1 || ttl > 86400) {
      return Refusal{400, "TTLValueNotSupport", "The TTL value is not supported."};
    }
    Record record{"", domain->name, params.at("RR"), params.at("Type"), params.at("Value"), ttl};
    // Domains are compared by the entry they resolve to, not by text, so a record stored under the
    // ASCII name still collides with one sent under the Unicode name. TTL plays no part: the same
    // value with another TTL is a duplicate.
    for (const Record& r : records) {
      if (FindDomain(r.domain) == domain && r.rr == record.rr && r.type == record.type &&
          r.value == record.value) {
        return Refusal{400, "DomainRecordDuplicate", "The DNS record already exists."};
      }
    }
    // The id is drawn after the last check, so a refused request uses up no number.
    record.id = std::to_string(next_id++);
    Publish(record, true);
    records.push_back(record);
    return Json{{"RecordId", record.id}};
  }

  AliyunRpcServer::Answer DescribeDomainRecords(const Params& params) {
    if (auto missing = Require(params, {"DomainName"})) return *missing;
    const Domain* domain = FindDomain(params.at("DomainName"));
    if (domain == nullptr) return kNoSuchDomain;
    const int size = IntParam(params, "PageSize", 20);
    if (size < 1 || size > 500) {
      return Refusal{400, "InvalidPageSize", "The specified PageSize is invalid."};
    }
    Json rows = Json::array();
    std::size_t total = 0;
    for (const Record& r : records) {
      if (FindDomain(r.domain) != domain) continue;
      // Counting goes on after the page is full, so TotalCount covers the whole domain: three
      // records with PageSize 2 give two rows and a total of 3.
      if (++total > static_cast<std::size_t>(size)) continue;
      rows.push_back({{"DomainName", domain->name},
                      {"RecordId", r.id},
                      {"RR", r.rr},
                      {"Type", r.type},
                      {"Value", r.value},
                      {"TTL", r.ttl},
                      {"Line", "default"},
                      {"Status", "ENABLE"},
                      {"Locked", false},
                      {"Weight", 1}});
    }
    return Json{{"TotalCount", total},
                {"PageNumber", 1},
                {"PageSize", size},
                {"DomainRecords", {{"Record", rows}}}};
  }

  AliyunRpcServer::Answer DeleteDomainRecord(const Params& params) {
    if (auto missing = Require(params, {"RecordId"})) return *missing;
    const std::string& id = params.at("RecordId");
    const auto it =
        std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
    if (it == records.end()) {
      return Refusal{400, "DomainRecordNotBelongToUser", "The DNS record does not exist."};
    }
    // Unpublishing comes first because erase invalidates the iterator. The id in the answer refers
    // to the request's parameter, so it outlives the record.
    Publish(*it, false);
    records.erase(it);
    return Json{{"RecordId", id}};
  }
};

// The server takes its credentials from options during initialization; the body moves options into
// the state only afterwards.
AlidnsServer::AlidnsServer(Options options)
    : state_(std::make_unique<State>()),
      server_({.version = "2015-01-09",
               .host_id = "alidns.aliyuncs.com",
               .access_key_id = options.access_key_id,
               .access_key_secret = options.access_key_secret}) {
  state_->options = std::move(options);
  using Handler = AliyunRpcServer::Answer (State::*)(const Params&);
  for (const auto& [action, handler] : std::vector<std::pair<std::string, Handler>>{
           {"DescribeDomains", &State::DescribeDomains},
           {"AddDomainRecord", &State::AddDomainRecord},
           {"DescribeDomainRecords", &State::DescribeDomainRecords},
           {"DeleteDomainRecord", &State::DeleteDomainRecord}}) {
    // The member pointer is captured by value, as the table it comes from is gone after the loop.
    // Locking here makes each action atomic towards the other actions and the test's own calls.
    server_.On(action, [this, handler](const Params& params) {
      std::lock_guard lock(state_->mutex);
      return (state_.get()->*handler)(params);
    });
  }
  server_.Start();
}

// Defined where State is complete, which unique_ptr needs to delete it. Members go in reverse
// order, so the server is destroyed while the state its handlers use still exists.
AlidnsServer::~AlidnsServer() = default;

std::string AlidnsServer::Url() const { return server_.Url(); }

AlidnsServer::Domain AlidnsServer::AddDomain(const std::string& name,
                                             const std::string& puny_code) {
  std::lock_guard lock(state_->mutex);
  state_->domains.push_back(
      {std::to_string(state_->next_id++), name, puny_code.empty() ? name : puny_code});
  return state_->domains.back();
}

std::string AlidnsServer::AddRecord(const std::string& domain, const std::string& rr,
                                    const std::string& type, const std::string& value) {
  std::lock_guard lock(state_->mutex);
  // Neither the domain nor duplicates are checked: a record under an unknown domain is stored and
  // listed by Records(), but not published.
  Record record{std::to_string(state_->next_id++), domain, rr, type, value, 600};
  state_->Publish(record, true);
  state_->records.push_back(record);
  return record.id;
}

std::vector<AlidnsServer::Record> AlidnsServer::Records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::vector<AlidnsServer::Call> AlidnsServer::Calls() const { return server_.Calls(); }

std::vector<std::string> AlidnsServer::Actions() const {
  std::vector<std::string> actions;
  for (const Call& call : Calls()) actions.push_back(call.action);
  return actions;
}

::testing::AssertionResult AlidnsServer::OneRecordAddedAndRemoved() const {
  // Both counts come from one copy of the call log; the records left are read separately, so call
  // this once the client has finished.
  const auto actions = Actions();
  const auto added = std::count(actions.begin(), actions.end(), "AddDomainRecord");
  const auto deleted = std::count(actions.begin(), actions.end(), "DeleteDomainRecord");
  return OneAddedAndRemoved(added, deleted, Records().size());
}

}  // namespace quillon::fakes

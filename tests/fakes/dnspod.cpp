/*
 * Keeps an account's domains and records in memory and answers four API actions over them. The
 * constructor registers each action with its parameter table, and the handlers in State return
 * either JSON or one of the refusals below. Creating and deleting a record also goes through
 * Publish, which mirrors the change into the name server if one was given; AddRecord does the same
 * without a request. Options and actions must be in place before Start, and Stop must run before
 * the state is destroyed.
 */
#include "fakes/dnspod.h"

#include <algorithm>
#include <mutex>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;
using Answer = TencentApiServer::Answer;
using Refusal = TencentApiServer::Refusal;
using Kind = TencentApiServer::Kind;
// Pointers to the base's static helpers, so that State can call them unqualified. A function
// pointer carries no default arguments, so each call spells out all of its arguments.
constexpr auto Text = &TencentApiServer::Text;
constexpr auto Int = &TencentApiServer::Int;

// The DNSPod error texts below come from the product's error-code list; which code answers an
// unknown domain or record ID, and a TTL out of range, is our best reading of that list.
const Refusal kNoSuchDomain{"InvalidParameterValue.DomainNotExists",
                            "当前域名有误，请返回重新操作。"};
const Refusal kNoRecords{"ResourceNotFound.NoDataOfRecord", "记录列表为空。"};
const Refusal kBadRecordId{"InvalidParameter.RecordIdInvalid", "记录编号错误。"};
const Refusal kBadLine{"InvalidParameter.RecordLineInvalid", "记录线路错误。"};
const Refusal kBadType{"InvalidParameter.RecordTypeInvalid", "记录类型错误。"};
const Refusal kBadTtl{"InvalidParameterValue.TTLInvalid", "TTL 值错误。"};
const Refusal kDuplicate{"InvalidParameter.DomainRecordExist", "记录已经存在，无需再次添加。"};

// Compared as exact text. Records on any of these lines are accepted, but Publish passes on only
// those of the first.
constexpr const char* kLines[] = {"默认", "电信", "联通", "移动", "境外"};
constexpr const char* kTypes[] = {"A",   "AAAA", "CNAME", "MX",    "TXT", "NS",
                                  "CAA", "SRV",  "SPF",   "HTTPS", "SVCB"};

// The array size is deduced from the argument, and std::string compares by content, not by
// pointer.
template <std::size_t N>
bool OneOf(const std::string& text, const char* const (&list)[N]) {
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

}  // namespace

// The lookup helpers and Publish take no lock: AddRecord calls them with the mutex already held,
// and a std::mutex must not be locked twice by one thread.
struct DnspodServer::State {
  Options options;
  mutable std::mutex mutex;
  std::vector<Domain> domains;
  std::vector<Record> records;
  // Domains and records share this counter, so an ID is never used twice: after a first domain
  // with 1000, the next record gets 1001.
  int64_t next_id = 1000;

  const Domain* FindDomain(const Json& params) const {
    // DomainId, when given, wins over Domain (the documented rule).
    const int64_t id = Int(params, "DomainId", 0);
    // Either spelling of the name matches. With a nonzero DomainId the name is not looked at, so
    // an unknown ID finds nothing even beside a known name. The pointer returned goes into
    // `domains` and is good only until a domain is added.
    const std::string name = Text(params, "Domain");
    for (const Domain& d : domains) {
      if (id != 0 ? d.id == id : (d.name == name || d.punycode == name)) return &d;
    }
    return nullptr;
  }
  const Domain* DomainById(int64_t id) const {
    for (const Domain& d : domains) {
      if (d.id == id) return &d;
    }
    return nullptr;
  }
  // Knot has no resolution lines: it serves what a resolver of no particular network sees.
  void Publish(const Record& r, bool add) {
    const Domain* domain = DomainById(r.domain_id);
    // A record that stops here is still stored and listed by the API; it is just not served over
    // DNS.
    if (options.knot == nullptr || domain == nullptr || r.line != "默认") return;
    // The punycode form is used because the name server needs the ASCII name, while the account
    // may show a Unicode one.
    const std::string owner = OwnerName(r.name, domain->punycode);
    std::string rdata = r.value;
    // Without the final dot a target counts as relative to the zone, so "a.test" is published as
    // "a.test.". Removal builds the same text, so it names the record that was added; the stored
    // value keeps its original spelling.
    if (r.type == "CNAME" && !rdata.ends_with('.')) rdata += '.';
    if (add) {
      options.knot->AddRecord(owner, r.type, static_cast<uint32_t>(r.ttl), rdata);
    } else {
      options.knot->RemoveRecord(owner, r.type, rdata);
    }
  }
  Json Row(const Record& r) const {
    return {{"RecordId", r.id},
            {"Value", r.value},
            {"Status", "ENABLE"},
            {"UpdatedOn", "2024-05-01 12:00:00"},
            {"Name", r.name},
            {"Line", r.line},
            {"LineId", "0"},
            {"Type", r.type},
            {"Weight", nullptr},
            {"MonitorStatus", ""},
            {"Remark", ""},
            {"TTL", r.ttl},
            {"MX", 0},
            {"DefaultNS", false}};
  }

  Answer DescribeDomainList(const Json& params) {
    const int64_t offset = std::max<int64_t>(Int(params, "Offset", 0), 0);
    // A request cannot exceed the configured page size: with max_page_size 2, a Limit of 50 gives
    // 2 rows, and a Limit of 0 gives 1.
    const int64_t limit = std::clamp<int64_t>(Int(params, "Limit", 3000), 1, options.max_page_size);
    Json rows = Json::array();
    // An offset past the end yields an empty list, not a refusal.
    for (auto i = static_cast<std::size_t>(offset);
         i < domains.size() && rows.size() < static_cast<std::size_t>(limit); ++i) {
      const Domain& d = domains[i];
      const auto count = std::count_if(records.begin(), records.end(),
                                       [&](const Record& r) { return r.domain_id == d.id; });
      rows.push_back({{"DomainId", d.id},
                      {"Name", d.name},
                      {"Punycode", d.punycode},
                      {"Status", "ENABLE"},
                      {"TTL", 600},
                      {"Grade", "DP_FREE"},
                      {"GroupId", 1},
                      {"RecordCount", count},
                      {"EffectiveDNS", {"f1g1ns1.dnspod.net", "f1g1ns2.dnspod.net"}},
                      {"DNSStatus", ""}});
    }
    // The totals count all domains, not the rows of this page, so a client can tell whether to ask
    // for more: with five domains, a page size of 2 and Offset 4, one row comes back beside a
    // total of 5.
    return Json{{"DomainCountInfo",
                 {{"AllTotal", domains.size()},
                  {"DomainTotal", domains.size()},
                  {"MineTotal", domains.size()},
                  {"ShareTotal", 0}}},
                {"DomainList", rows}};
  }

  Answer CreateRecord(const Json& params) {
    const Domain* domain = FindDomain(params);
    if (domain == nullptr) return kNoSuchDomain;
    // The values follow the member order of Record. ID 0 is a placeholder until every check has
    // passed. Only an absent SubDomain becomes "@"; an empty one stays empty.
    Record record{0,
                  domain->id,
                  params.contains("SubDomain") ? Text(params, "SubDomain") : "@",
                  Text(params, "RecordType"),
                  Text(params, "RecordLine"),
                  Text(params, "Value"),
                  Int(params, "TTL", 600)};
    // The checks run in a fixed order, so a request with several faults is refused for the first:
    // type, line, TTL, then duplicate.
    if (!OneOf(record.type, kTypes)) return kBadType;
    if (!OneOf(record.line, kLines)) return kBadLine;
    if (record.ttl < 1 || record.ttl > 604800) return kBadTtl;
    for (const Record& r : records) {
      // TTL is not compared, so the same record with another TTL is still a duplicate. Two TXT
      // records of one name with different values are both accepted.
      if (r.domain_id == record.domain_id && r.name == record.name && r.type == record.type &&
          r.line == record.line && r.value == record.value) {
        return kDuplicate;
      }
    }
    // Taken only now, so a refused request uses up no ID.
    record.id = next_id++;
    Publish(record, true);
    records.push_back(record);
    return Json{{"RecordId", record.id}};
  }

  Answer DescribeRecordList(const Json& params) {
    const Domain* domain = FindDomain(params);
    if (domain == nullptr) return kNoSuchDomain;
    // Both spellings are accepted; the newer SubDomain wins when both are given.
    const char* sub_key = params.contains("SubDomain") ? "SubDomain" : "Subdomain";
    // An empty or absent filter matches everything, and a given one must match exactly; "@"
    // selects the records of the domain itself.
    const std::string sub = Text(params, sub_key);
    const std::string type = Text(params, "RecordType");
    const std::string line = Text(params, "RecordLine");
    // Pointers into `records`, valid because nothing here changes that vector before the rows are
    // built.
    std::vector<const Record*> matched;
    for (const Record& r : records) {
      if (r.domain_id != domain->id || (!sub.empty() && r.name != sub) ||
          (!type.empty() && r.type != type) || (!line.empty() && r.line != line)) {
        continue;
      }
      matched.push_back(&r);
    }
    // Decided by the filters, before paging: no match at all is a refusal unless ErrorOnEmpty is
    // exactly "no", while an offset beyond the matches still gives a normal answer with no rows.
    if (matched.empty() && Text(params, "ErrorOnEmpty") != "no") return kNoRecords;
    const int64_t offset = std::max<int64_t>(Int(params, "Offset", 0), 0);
    const int64_t limit = std::clamp<int64_t>(Int(params, "Limit", 100), 1, 3000);
    Json rows = Json::array();
    for (auto i = static_cast<std::size_t>(offset);
         i < matched.size() && rows.size() < static_cast<std::size_t>(limit); ++i) {
      rows.push_back(Row(*matched[i]));
    }
    // ListCount is this page and TotalCount all matches: five matches with Offset 4 and Limit 2
    // give 1 and 5.
    return Json{{"RecordCountInfo",
                 {{"SubdomainCount", matched.size()},
                  {"ListCount", rows.size()},
                  {"TotalCount", matched.size()}}},
                {"RecordList", rows}};
  }

  Answer DeleteRecord(const Json& params) {
    const Domain* domain = FindDomain(params);
    if (domain == nullptr) return kNoSuchDomain;
    const int64_t id = Int(params, "RecordId", 0);
    // Both must fit, so the ID of a record in another domain is refused just like an unknown one.
    const auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) {
      return r.id == id && r.domain_id == domain->id;
    });
    if (it == records.end()) return kBadRecordId;
    // Must come before the erase, which invalidates `it`.
    Publish(*it, false);
    records.erase(it);
    return Json::object();
  }
};

DnspodServer::DnspodServer(Options options)
    : TencentApiServer({.service = "dnspod",
                        .version = "2021-03-23",
                        .secret_id = options.secret_id,
                        .secret_key = options.secret_key}),
      state_(std::make_unique<State>()) {
  // The base is initialised from `options` first, so moving from it has to wait until here.
  state_->options = std::move(options);
  // The documented parameters of each action (types as the API declares them).
  On("DescribeDomainList",
     {{"Type"},
      {"Offset", Kind::kInteger},
      {"Limit", Kind::kInteger},
      {"GroupId", Kind::kInteger},
      {"Keyword"},
      {"Tags", Kind::kAny}},
     state_.get(), &State::DescribeDomainList);
  On("CreateRecord",
     {{"Domain", Kind::kString, true},
      {"RecordType", Kind::kString, true},
      {"RecordLine", Kind::kString, true},
      {"Value", Kind::kString, true},
      {"DomainId", Kind::kInteger},
      {"SubDomain"},
      {"RecordLineId"},
      {"MX", Kind::kInteger},
      {"TTL", Kind::kInteger},
      {"Weight", Kind::kInteger},
      {"Status"},
      {"Remark"},
      {"GroupId", Kind::kInteger}},
     state_.get(), &State::CreateRecord);
  On("DescribeRecordList",
     {{"Domain", Kind::kString, true},
      {"DomainId", Kind::kInteger},
      {"Subdomain"},
      {"SubDomain"},
      {"RecordType"},
      {"RecordLine"},
      {"RecordLineId"},
      {"GroupId", Kind::kInteger},
      {"Keyword"},
      {"SortField"},
      {"SortType"},
      {"Offset", Kind::kInteger},
      {"Limit", Kind::kInteger},
      {"ErrorOnEmpty"}},
     state_.get(), &State::DescribeRecordList);
  On("DeleteRecord",
     {{"Domain", Kind::kString, true},
      {"RecordId", Kind::kInteger, true},
      {"DomainId", Kind::kInteger}},
     state_.get(), &State::DeleteRecord);
  // Last, so that the first request already finds the options and all four actions.
  Start();
}

// The actions hold a raw pointer to the state, and members are destroyed before the base class
// destructor runs; stopping there would be too late.
DnspodServer::~DnspodServer() { Stop(); }

DnspodServer::Domain DnspodServer::AddDomain(const std::string& name, const std::string& punycode) {
  std::lock_guard lock(state_->mutex);
  state_->domains.push_back({state_->next_id++, name, punycode.empty() ? name : punycode});
  return state_->domains.back();
}

int64_t DnspodServer::AddRecord(const std::string& domain, const std::string& name,
                                const std::string& type, const std::string& value,
                                const std::string& line) {
  std::lock_guard lock(state_->mutex);
  // With no DomainId in the parameters the name decides, in either spelling.
  const Domain* owner = state_->FindDomain(Json{{"Domain", domain}});
  if (owner == nullptr) throw std::runtime_error("no such domain in the stand-in: " + domain);
  // None of CreateRecord's checks apply here, so a test can also plant a duplicate or a type the
  // API would refuse.
  Record record{state_->next_id++, owner->id, name, type, line, value, 600};
  state_->Publish(record, true);
  state_->records.push_back(record);
  return record.id;
}

std::vector<DnspodServer::Record> DnspodServer::Records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

::testing::AssertionResult DnspodServer::OneRecordAddedAndRemoved() const {
  // The last argument is the number of records still stored, including any planted by AddRecord.
  return TencentApiServer::OneRecordAddedAndRemoved("CreateRecord", "DeleteRecord",
                                                    Records().size());
}

}  // namespace quillon::fakes

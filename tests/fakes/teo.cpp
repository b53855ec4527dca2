/*
 * Keeps zones and DNS records in memory, answers the three actions from them and mirrors record
 * changes into a knot instance when one is given. A zone has to be added by the test first, since
 * creating, deleting and seeding records all start by finding it. Handlers run under State::mutex,
 * taken by the base class wrapper, and the methods a test calls take that same mutex.
 */
#include "fakes/teo.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;
using Answer = TencentApiServer::Answer;
using Refusal = TencentApiServer::Refusal;
using Kind = TencentApiServer::Kind;
constexpr auto Text = &TencentApiServer::Text;
// Used with a fallback, so a missing Offset, Limit or TTL takes the default given at the call.
constexpr auto Int = &TencentApiServer::Int;

// The vendor notes do not settle how EdgeOne refuses an unknown zone or record, a name outside
// the zone, a TTL out of range or a duplicate record: these codes are our best reading of its
// error-code list.
const Refusal kNoSuchZone{"ResourceNotFound.ZoneNotFound", "站点不存在。"};
const Refusal kNoSuchRecord{"ResourceNotFound", "资源不存在。DNS 记录不存在。"};
const Refusal kNameOutsideZone{"InvalidParameter.InvalidDnsRecordName",
                               "DNS 记录名称不属于该站点。"};
const Refusal kBadTtl{"InvalidParameterValue", "参数取值错误。TTL 取值范围为 60~86400。"};
const Refusal kBadPageSize{"InvalidParameterValue", "参数取值错误。Limit 最大取值为 100。"};
const Refusal kConflict{"InvalidParameterValue.ConflictRecord", "DNS 记录冲突，请检查后重试。"};

// The cast matters where char is signed: the byte 0xE7 would be -25 there and pass as less than
// 0x80. Empty text counts as ASCII.
bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

struct TeoServer::State {
  Options options;
  mutable std::mutex mutex;
  std::vector<Zone> zones;
  std::vector<Record> records;
  // One counter for zones and records: the first zone is zone-0000000001 and a record after it
  // record-0000000002.
  int next_id = 1;

  // The caller must hold the mutex, since the counter is changed without a lock of its own.
  std::string NextId(const char* kind) {
    char id[32];
    std::snprintf(id, sizeof id, "%s-%010d", kind, next_id++);
    return id;
  }
  // The pointer leads into the vector and is void once a zone is added, so use it only under the
  // lock.
  const Zone* FindZone(const std::string& id) const {
    for (const Zone& z : zones) {
      if (z.id == id) return &z;
    }
    return nullptr;
  }
  void Publish(const Record& r, bool add) {
    if (options.knot == nullptr) return;
    std::string rdata = r.content;
    if (r.type == "CNAME" && !rdata.ends_with('.')) rdata += '.';
    if (add) {
      options.knot->AddRecord(r.name + ".", r.type, static_cast<uint32_t>(r.ttl), rdata);
    } else {
      options.knot->RemoveRecord(r.name + ".", r.type, rdata);
    }
  }

  // Reads only Offset and Limit; zones come in the order they were added.
  Answer DescribeZones(const Json& params) {
    // A negative offset is raised to 0 before the cast to size_t, which would turn it into a huge
    // index.
    const int64_t offset = std::max<int64_t>(Int(params, "Offset", 0), 0);
    const int64_t limit = Int(params, "Limit", 20);
    if (limit < 1 || limit > 100) return kBadPageSize;
    Json rows = Json::array();
    // With 25 zones, Offset 20 and Limit 20 the page holds 5 rows and TotalCount still says 25. An
    // offset past the end gives an empty page, not a refusal.
    for (auto i = static_cast<std::size_t>(offset);
         i < zones.size() && rows.size() < static_cast<std::size_t>(limit); ++i) {
      rows.push_back({{"ZoneId", zones[i].id},
                      {"ZoneName", zones[i].name},
                      {"AliasZoneName", ""},
                      {"Type", "full"},
                      {"Area", "mainland"},
                      {"Status", "active"},
                      {"ActiveStatus", "active"},
                      {"Paused", false},
                      {"NameServers", {"ns1.eo.dnse1.com", "ns2.eo.dnse1.com"}}});
    }
    return Json{{"TotalCount", zones.size()}, {"Zones", rows}};
  }

  Answer CreateDnsRecord(const Json& params) {
    const Zone* zone = FindZone(Text(params, "ZoneId"));
    if (zone == nullptr) return kNoSuchZone;
    // The id stays empty until all checks have passed, so a refused request uses up no number.
    Record record{"",
                  zone->id,
                  Text(params, "Name"),
                  Text(params, "Type"),
                  Text(params, "Content"),
                  Int(params, "TTL", 300)};
    // Names are full names in their ASCII form, inside the zone. (Whether the service would
    // also take a trailing dot is not documented; this stand-in does not.)
    if (!IsAscii(record.name) ||
        (record.name != zone->name && !record.name.ends_with("." + zone->name))) {
      // The dot in the suffix test keeps "badexample.com" out of the zone "example.com"; the
      // zone's own name is allowed by the equality test.
      return kNameOutsideZone;
    }
    // Both limits are allowed: 60 and 86400 pass, 59 and 86401 do not.
    if (record.ttl < 60 || record.ttl > 86400) return kBadTtl;
    // The TTL is not compared, so the same content with another TTL is still a conflict. Two TXT
    // records with one name and different contents can stand side by side, as DNS-01 needs for a
    // domain and its wildcard.
    for (const Record& r : records) {
      if (r.zone_id == record.zone_id && r.name == record.name && r.type == record.type &&
          r.content == record.content) {
        return kConflict;
      }
    }
    record.id = NextId("record");
    Publish(record, true);
    records.push_back(record);
    return Json{{"RecordId", record.id}};
  }

  Answer DeleteDnsRecords(const Json& params) {
    const Zone* zone = FindZone(Text(params, "ZoneId"));
    if (zone == nullptr) return kNoSuchZone;
    const Json& ids = params.at("RecordIds");
    if (ids.empty()) return Refusal{"MissingParameter", "缺少参数错误。RecordIds"};
    // All or nothing: an unknown ID refuses the whole request.
    std::vector<std::string> doomed;
    // A record of another zone counts as unknown, even if its id exists. This pass only looks, so
    // a refusal leaves records and knot untouched.
    for (const Json& id : ids) {
      const auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) {
        return r.id == id.get<std::string>() && r.zone_id == zone->id;
      });
      if (it == records.end()) return kNoSuchRecord;
      // Ids are kept instead of iterators, because each erase from the vector invalidates the
      // iterators behind it.
      doomed.push_back(it->id);
    }
    for (const std::string& id : doomed) {
      const auto it =
          std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
      // The removal is published first, since erase destroys the record that it points to.
      Publish(*it, false);
      records.erase(it);
    }
    return Json::object();
  }
};

TeoServer::TeoServer(Options options)
    : TencentApiServer({.service = "teo",
                        .version = "2022-09-01",
                        .secret_id = options.secret_id,
                        .secret_key = options.secret_key}),
      state_(std::make_unique<State>()) {
  // The base class has copied the credentials by now, so the options can be moved. They must be in
  // place before Start, because Publish reads the knot pointer from them.
  state_->options = std::move(options);
  // The documented parameters of each action (types as the API declares them).
  On("DescribeZones",
     {{"Offset", Kind::kInteger},
      {"Limit", Kind::kInteger},
      {"Filters", Kind::kAny},
      {"Order"},
      {"Direction"}},
     state_.get(), &State::DescribeZones);
  // Location, Weight and Priority are accepted but do not reach the stored record.
  On("CreateDnsRecord",
     {{"ZoneId", Kind::kString, true},
      {"Name", Kind::kString, true},
      {"Type", Kind::kString, true},
      {"Content", Kind::kString, true},
      {"Location"},
      {"TTL", Kind::kInteger},
      {"Weight", Kind::kInteger},
      {"Priority", Kind::kInteger}},
     state_.get(), &State::CreateDnsRecord);
  On("DeleteDnsRecords", {{"ZoneId", Kind::kString, true}, {"RecordIds", Kind::kStringArray, true}},
     state_.get(), &State::DeleteDnsRecords);
  Start();
}

// Ends serving while the State that the handlers point to still exists; it is destroyed before the
// base class.
TeoServer::~TeoServer() { Stop(); }

TeoServer::Zone TeoServer::AddZone(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->zones.push_back({state_->NextId("zone"), name});
  return state_->zones.back();
}

// Skips the checks of CreateDnsRecord: the name may lie outside the zone and duplicates are
// stored. The TTL is fixed at 300.
std::string TeoServer::AddRecord(const std::string& zone_name, const std::string& name,
                                 const std::string& type, const std::string& content) {
  std::lock_guard lock(state_->mutex);
  const auto zone = std::find_if(state_->zones.begin(), state_->zones.end(),
                                 [&](const Zone& z) { return z.name == zone_name; });
  // An unknown zone is a mistake in the test's setup, so it throws instead of returning an empty
  // id.
  if (zone == state_->zones.end()) throw std::runtime_error("no such zone: " + zone_name);
  Record record{state_->NextId("record"), zone->id, name, type, content, 300};
  state_->Publish(record, true);
  state_->records.push_back(record);
  return record.id;
}

std::vector<TeoServer::Record> TeoServer::Records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

::testing::AssertionResult TeoServer::OneRecordAddedAndRemoved() const {
  // The base class name is needed, as this method hides the inherited one with parameters. The
  // size covers records of all zones, those from AddRecord included.
  return TencentApiServer::OneRecordAddedAndRemoved("CreateDnsRecord", "DeleteDnsRecords",
                                                    Records().size());
}

}  // namespace quillon::fakes

/*
 * Sends the ClouDNS provider's API calls and turns their JSON answers into plain structs. Each
 * public method names a path and its parameters; Call joins the stored login pair with them in the
 * query string and parses the answer through the from_json overload of the requested type. Calls
 * that change a zone go through CallForStatus, which also demands a success word in the answer
 * itself. Records are deleted by id, so a caller lists them first and passes on the ids it got.
 */
#include "dnsprov/cloudns_client.h"

#include <array>
#include <stdexcept>

#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "dnsprov/debug_dump.h"
#include "dnsprov/json_fields.h"

namespace quillon::dnsprov::cloudns {
namespace {

constexpr char kProductionHost[] = "https://api.cloudns.net";

// The answer of the calls that change something.
struct StatusAnswer {
  std::string status{};
  std::string description{};
};
void from_json(const core::Json& json, StatusAnswer& answer) {
  if (!json.is_object()) throw std::invalid_argument("the answer is not a status object");
  answer.status = TextField(json, "status");
  answer.description = TextField(json, "statusDescription");
}

// records.json: an object from record ID to record, or "[]" when nothing matches.
struct RecordMap {
  // Stays empty when nothing matches, which is a valid answer and not an error.
  std::vector<Record> records{};
};
void from_json(const core::Json& json, RecordMap& map) {
  // The empty array has to be let through before the object check, which would refuse it. An array
  // with entries still fails there.
  if (json.is_array() && json.empty()) return;
  if (!json.is_object()) throw std::invalid_argument("the answer is not a record list");
  // The key serves only the error text; the id that is kept comes from the record's own "id"
  // field.
  for (const auto& [id, value] : json.items()) {
    if (!value.is_object()) throw std::invalid_argument("record " + id + " is not an object");
    // Proof of a record: its id, by which it is deleted.
    if (TextField(value, "id").empty()) throw std::invalid_argument("a record without id");
    map.records.push_back({.id = TextField(value, "id"),
                           .type = TextField(value, "type"),
                           .host = TextField(value, "host"),
                           .record = TextField(value, "record")});
  }
}

struct NameServer {
  bool updated = false;
};
void from_json(const core::Json& json, NameServer& server) {
  if (!json.is_object()) throw std::invalid_argument("a name server entry is not an object");
  const core::Json* updated = FindFold(json, "updated");
  // Only a JSON true counts. A missing field, a null or the text "true" leaves the server as not
  // updated, so a caller waiting for the sync keeps waiting.
  server.updated = updated != nullptr && updated->is_boolean() && updated->get<bool>();
}

}  // namespace

// Unlike a record's id, no field is demanded here: an object without a name still parses, and the
// caller has to look at the name.
void from_json(const core::Json& json, Zone& zone) {
  if (!json.is_object()) throw std::invalid_argument("the answer is not a zone object");
  zone.name = TextField(json, "name");
  zone.type = TextField(json, "type");
  zone.zone = TextField(json, "zone");
  zone.status = TextField(json, "status");
}

std::string ApiBaseUrl() {
  return JoinUrl(core::ServiceEndpoint("CLOUDNS", kProductionHost), "dns/");
}

// The first allowed value that is not below ttl wins, so the table must stay in ascending order.
// For example, 120 gives 300, 300 stays 300, and zero or a negative number gives 60.
int RoundTtl(int ttl) {
  static constexpr std::array kAllowed = {60,    300,   900,    1800,   3600,   21600,
                                          43200, 86400, 172800, 259200, 604800, 1209600};
  for (const int allowed : kAllowed) {
    if (ttl <= allowed) return allowed;
  }
  // Reached above 1209600: 1209601 is raised to this value, while anything larger than it is cut
  // down to it.
  return 2592000;
}

core::Result<Client> Client::New(std::string auth_id, std::string auth_password,
                                 std::shared_ptr<const net::HttpClient> http,
                                 std::string base_url) {
  // Both checks run before the transport is built, so an empty password never becomes a text to be
  // replaced in the dump.
  if (auth_id.empty()) return core::Fail("credentials missing: authID or subAuthID");
  if (auth_password.empty()) return core::Fail("credentials missing: authPassword");
  // The password travels in every URL; the dump hides it wherever it shows up.
  auto transport = NewTransport(std::move(http), {{auth_password, "***"}});
  // The password may be moved only here, after the transport has been given its replacement rule;
  // moved earlier, the rule would hold an emptied string.
  return Client({{"auth-id", std::move(auth_id)}, {"auth-password", std::move(auth_password)}},
                std::move(transport), std::move(base_url));
}

// The template is defined in this source file, so only code here can instantiate it. T needs a
// from_json overload, or must be a container of such a type.
template <typename T>
core::Result<T> Client::Call(std::string_view method, std::string_view path,
                             const Params& params) const {
  // Works on a copy: auth_ is shared by all calls and must hold nothing but the login pair.
  Params all = auth_;
  all.insert(all.end(), params.begin(), params.end());
  auto request = NewQueryRequest(method, JoinUrl(base_url_, path), all);
  if (!request) return core::Fail(request.error());
  return api_.SendAs<T>(*request, {.only_200 = true});
}

core::Status Client::CallForStatus(std::string_view path, const Params& params,
                                   std::string_view failure) const {
  // Two kinds of failure end here. An error from Call is passed on as it is, without the failure
  // text; an answer that arrived but reports no success gets that text in front.
  auto answer = Call<StatusAnswer>("POST", path, params);
  if (!answer) return core::Fail(answer.error());
  // The comparison is exact, so an empty or differently spelled status counts as a failure.
  if (answer->status != "Success") {
    // Proof of a change: status "Success".
    return core::Fail(core::Sprintf("%s: %s %s", failure, core::AnswerExcerpt(answer->status),
                                    core::AnswerExcerpt(answer->description)));
  }
  return {};
}

core::Result<Zone> Client::GetZoneInfo(std::string_view zone) const {
  return Call<Zone>("GET", "get-zone-info.json", {{"domain-name", std::string(zone)}});
}

core::Status Client::AddRecord(std::string_view zone, std::string_view host, std::string_view value,
                               int ttl, std::string_view type) const {
  // The TTL is rounded here, so callers may pass any number: 120 is sent as "300".
  return CallForStatus("add-record.json",
                       {{"domain-name", std::string(zone)},
                        {"host", std::string(host)},
                        {"record", std::string(value)},
                        {"ttl", std::to_string(RoundTtl(ttl))},
                        {"record-type", std::string(type)}},
                       "failed to add record");
}

core::Result<std::vector<Record>> Client::ListRecords(std::string_view zone, std::string_view host,
                                                      std::string_view type) const {
  // The query filters by host and type but not by value; picking out one value among the returned
  // records is left to the caller.
  auto map = Call<RecordMap>("GET", "records.json",
                             {{"domain-name", std::string(zone)},
                              {"host", std::string(host)},
                              {"type", std::string(type)}});
  if (!map) return core::Fail(map.error());
  return std::move(map->records);
}

core::Status Client::DeleteRecord(std::string_view zone, std::string_view record_id) const {
  // Takes the id of a listed record, so other records at the same host stay.
  return CallForStatus("delete-record.json",
                       {{"domain-name", std::string(zone)}, {"record-id", std::string(record_id)}},
                       "failed to remove record");
}

core::Result<SyncProgress> Client::GetUpdateStatus(std::string_view zone) const {
  auto servers = Call<std::vector<NameServer>>("GET", "update-status.json",
                                               {{"domain-name", std::string(zone)}});
  if (!servers) return core::Fail(servers.error());
  // An empty list has to fail: with total 0 and updated 0, Complete() would compare 0 with 0 and
  // report a finished sync.
  if (servers->empty()) return core::Fail("no nameservers records returned");
  SyncProgress progress;
  progress.total = static_cast<int>(servers->size());
  // With four servers of which three are updated, this yields updated 3 and total 4, so Complete()
  // is false.
  for (const NameServer& server : *servers) progress.updated += server.updated ? 1 : 0;
  return progress;
}

}  // namespace quillon::dnsprov::cloudns

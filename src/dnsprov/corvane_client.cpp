/*
 * Turns adding and deleting a record into GET requests against the service and reads the JSON
 * answers. Both operations go through Call, which puts the credentials into the query, sends the
 * request and insists on a RequestId. Call hands back the Id text unchecked, and each caller
 * decides whether an empty one matters.
 */
#include "dnsprov/corvane_client.h"

#include <optional>

#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "dnsprov/debug_dump.h"
#include "dnsprov/json_fields.h"
#include "dnsprov/json_request.h"

namespace quillon::dnsprov::corvane {
namespace {

// The service's API listens on a port of its own.
constexpr char kProductionHost[] = "https://api.nimbradns.com:8443";

// {"RequestId": ..., "error": ...}: "<error> (<request ID>)".
std::optional<core::Error> ServiceError(long, const core::Json& body) {
  const std::string message = TextField(body, "error");
  // Without an error text the body yields no error of its own here; a RequestId alone is not one.
  if (message.empty()) return std::nullopt;
  return core::Error(core::Sprintf("%s (%s)", core::AnswerExcerpt(message),
                                   core::AnswerExcerpt(TextField(body, "RequestId"))));
}

}  // namespace

std::string ApiBaseUrl() { return core::ServiceEndpoint("CORVANE", kProductionHost); }

core::Result<Client> Client::New(std::string auth_user_id, std::string api_key,
                                 std::shared_ptr<const net::HttpClient> http,
                                 std::string base_url) {
  // Checked before a transport exists, so a client always holds two non-empty credentials.
  if (auth_user_id.empty() || api_key.empty()) return core::Fail("credentials missing");
  // The key is copied into the dump's replacements here because the next statement moves it away;
  // swapping the two would register an emptied string.
  auto transport = NewTransport(std::move(http), {{api_key, "***"}});
  return Client({{"auth-userid", std::move(auth_user_id)}, {"api-key", std::move(api_key)}},
                std::move(transport), std::move(base_url));
}

core::Result<std::string> Client::Call(std::string_view path, const Params& params) const {
  Params all = auth_;
  // Credentials come first, then the call's own parameters: a delete of record 42 sends
  // auth-userid, api-key, Id=42. The copy keeps auth_ unchanged for later calls.
  all.insert(all.end(), params.begin(), params.end());
  auto request = NewQueryRequest("GET", JoinUrl(base_url_, path), all);
  if (!request) return core::Fail(request.error());
  request->headers.emplace_back("Accept", "application/json");
  // With its own User-Agent on the request, the debug dump adds no default one.
  request->headers.emplace_back("User-Agent", UserAgent());
  auto answer = api_.SendJson(*request, {.service_error = ServiceError});
  if (!answer) return core::Fail(answer.error());
  // Proof of every call: the answer's RequestId (and, for an add, the record's Id).
  if (TextField(*answer, "RequestId").empty()) return core::Fail("the answer names no RequestId");
  return TextField(*answer, "Id");
}

core::Result<std::string> Client::AddRecord(std::string_view zone, std::string_view host,
                                            std::string_view type, std::string_view value,
                                            int ttl) const {
  auto id = Call("api/dns/add-domain-record.json", {{"Domain", std::string(zone)},
                                                    {"Host", std::string(host)},
                                                    {"Type", std::string(type)},
                                                    {"Value", std::string(value)},
                                                    {"Ttl", std::to_string(ttl)}});
  if (!id) return id;
  // Call accepts an answer without an Id, but an add needs it: the ID is the sole handle for
  // deleting the record later.
  if (id->empty()) return core::Fail("the answer names no record ID");
  return id;
}

core::Status Client::DeleteRecord(std::string_view id) const {
  // Only success counts here; an Id in the answer, or its absence, is ignored.
  auto answer = Call("api/dns/delete-domain-record.json", {{"Id", std::string(id)}});
  if (!answer) return core::Fail(answer.error());
  return {};
}

}  // namespace quillon::dnsprov::corvane

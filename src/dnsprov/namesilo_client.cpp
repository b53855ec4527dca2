#include "dnsprov/namesilo_client.h"

#include <chrono>
#include <pugixml.hpp>

#include "core/env.h"
#include "core/format.h"
#include "dnsprov/debug_dump.h"
#include "dnsprov/http_errors.h"
#include "dnsprov/rest_client.h"

namespace quillon::dnsprov::namesilo {
namespace {

using namespace std::chrono_literals;

constexpr char kProductionHost[] = "https://www.namesilo.com";
constexpr std::string_view kSuccess = "300";

std::string Text(pugi::xml_node node, const char* child) {
  return std::string(Trim(node.child(child).child_value()));
}

}  // namespace

// The parsed answer, kept alive with its <reply> element.
struct Client::Reply {
  std::shared_ptr<pugi::xml_document> doc;
  pugi::xml_node node;
};

std::string ApiBaseUrl() {
  return JoinUrl(core::ServiceEndpoint("NAMESILO", kProductionHost), "api/");
}

Client::Client(std::string api_key, std::string base_url)
    : api_key_(std::move(api_key)),
      base_url_(std::move(base_url)),
      api_(NewTransport(HttpClientOr(nullptr, 10s), {{api_key_, "***"}})) {}

core::Result<Client::Reply> Client::Call(std::string_view operation, Params params) const {
  Params all = {{"version", "1"}, {"type", "xml"}, {"key", api_key_}};
  all.insert(all.end(), params.begin(), params.end());
  auto request = NewQueryRequest("GET", JoinUrl(base_url_, operation), all);
  if (!request) return core::Fail(request.error());
  auto response = api_.Send(*request);
  if (!response) return core::Fail(response.error());
  if (response->status != 200) {
    return core::Fail(UnexpectedStatusError(*request, response->status, response->body));
  }
  auto doc = std::make_shared<pugi::xml_document>();
  const pugi::xml_parse_result parsed =
      doc->load_buffer(response->body.data(), response->body.size());
  const pugi::xml_node reply = doc->child("namesilo").child("reply");
  if (!parsed || !reply) {
    const core::Error cause(parsed ? "the answer holds no <namesilo><reply>"
                                   : core::Sprintf("XML syntax error: %s", parsed.description()));
    return core::Fail(UnmarshalError(*request, response->status, response->body, cause));
  }
  if (const std::string code = Text(reply, "code"); code != kSuccess) {
    return core::Fail(core::Sprintf("%s (code %s)", Text(reply, "detail"), code));
  }
  return Reply{std::move(doc), reply};
}

core::Result<std::string> Client::AddRecord(std::string_view domain, std::string_view type,
                                            std::string_view host, std::string_view value,
                                            int ttl) const {
  auto reply = Call("dnsAddRecord", {{"domain", std::string(domain)},
                                     {"rrtype", std::string(type)},
                                     {"rrhost", std::string(host)},
                                     {"rrvalue", std::string(value)},
                                     {"rrttl", std::to_string(ttl)}});
  if (!reply) return core::Fail(reply.error());
  return Text(reply->node, "record_id");
}

core::Result<std::vector<ResourceRecord>> Client::ListRecords(std::string_view domain) const {
  auto reply = Call("dnsListRecords", {{"domain", std::string(domain)}});
  if (!reply) return core::Fail(reply.error());
  std::vector<ResourceRecord> records;
  for (const pugi::xml_node record : reply->node.children("resource_record")) {
    records.push_back({.id = Text(record, "record_id"),
                       .type = Text(record, "type"),
                       .host = Text(record, "host"),
                       .value = record.child("value").child_value(),
                       .ttl = Text(record, "ttl")});
  }
  return records;
}

core::Status Client::DeleteRecord(std::string_view domain, std::string_view record_id) const {
  auto reply =
      Call("dnsDeleteRecord", {{"domain", std::string(domain)}, {"rrid", std::string(record_id)}});
  if (!reply) return core::Fail(reply.error());
  return {};
}

}  // namespace quillon::dnsprov::namesilo

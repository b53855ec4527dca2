/*
 * Turns each DNS operation into one GET request and its XML answer into a Reply or an error. The
 * three record methods share Call, which builds the request, sends it, checks the HTTP status,
 * parses the body with ReadReply and then checks the reply code, in that order. Each method takes
 * from the Reply only the part it needs. A failed step ends the call, and its error is handed on
 * through the Result.
 */
#include "dnsprov/namesilo_client.h"

#include <chrono>
#include <pugixml.hpp>

#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "dnsprov/debug_dump.h"
#include "dnsprov/http_errors.h"
#include "dnsprov/rest_client.h"

namespace quillon::dnsprov::namesilo {
namespace {

using namespace std::chrono_literals;

constexpr char kProductionHost[] = "https://www.namesilo.com";
constexpr std::string_view kSuccess = "300";

// A missing child gives an empty string, because pugixml answers with a null node whose value is
// "". Callers therefore test for emptiness, not for presence.
std::string Text(pugi::xml_node node, const char* child) {
  return std::string(Trim(node.child(child).child_value()));
}

}  // namespace

core::Result<Reply> ReadReply(std::string_view body) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size());
  // pugixml allows lookups on a document that failed to parse and gives a null node for what it
  // does not find, so the parse result can be checked afterwards together with the node.
  const pugi::xml_node node = doc.child("namesilo").child("reply");
  if (!parsed || !node) {
    return core::Fail(parsed ? "the answer holds no <namesilo><reply>"
                             : core::Sprintf("XML syntax error: %s", parsed.description()));
  }
  Reply reply{.code = Text(node, "code"),
              .detail = Text(node, "detail"),
              .record_id = Text(node, "record_id")};
  for (const pugi::xml_node record : node.children("resource_record")) {
    // The value is the one field left untrimmed: blanks at its ends belong to the record's data.
    reply.records.push_back({.id = Text(record, "record_id"),
                             .type = Text(record, "type"),
                             .host = Text(record, "host"),
                             .value = record.child("value").child_value(),
                             .ttl = Text(record, "ttl")});
  }
  return reply;
}

std::string ApiBaseUrl() {
  return JoinUrl(core::ServiceEndpoint("NAMESILO", kProductionHost), "api/");
}

// The transport's mask is built from the member api_key_, since the parameter has been moved from
// by then. This needs api_key_ to be declared before api_, as members are initialised in the order
// of their declaration.
Client::Client(std::string api_key, std::string base_url)
    : api_key_(std::move(api_key)),
      base_url_(std::move(base_url)),
      api_(NewTransport(HttpClientOr(nullptr, 10s), {{api_key_, "***"}})) {}

core::Result<Reply> Client::Call(std::string_view operation, Params params) const {
  // The common parameters come first, then the operation's own in their given order: listing
  // example.com sends version, type, key, domain. The type asks for the XML that ReadReply parses.
  Params all = {{"version", "1"}, {"type", "xml"}, {"key", api_key_}};
  all.insert(all.end(), params.begin(), params.end());
  auto request = NewQueryRequest("GET", JoinUrl(base_url_, operation), all);
  if (!request) return core::Fail(request.error());
  auto response = api_.Send(*request);
  if (!response) return core::Fail(response.error());
  // Checked before parsing, so that an error page that is not XML is reported by its HTTP status
  // and not as a decoding failure.
  if (response->status != 200) {
    return core::Fail(UnexpectedStatusError(*request, response->status, response->body));
  }
  auto reply = ReadReply(response->body);
  if (!reply) {
    return core::Fail(UnmarshalError(*request, response->status, response->body, reply.error()));
  }
  // Proof of every call: the reply code 300.
  if (reply->code != kSuccess) {
    return core::Fail(core::Sprintf("%s (code %s)", core::AnswerExcerpt(reply->detail),
                                    core::AnswerExcerpt(reply->code)));
  }
  return reply;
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
  // Proof of the add, besides the code: the new record's ID.
  if (reply->record_id.empty()) return core::Fail("dnsAddRecord: the reply names no record_id");
  return reply->record_id;
}

core::Result<std::vector<ResourceRecord>> Client::ListRecords(std::string_view domain) const {
  auto reply = Call("dnsListRecords", {{"domain", std::string(domain)}});
  if (!reply) return core::Fail(reply.error());
  // A listing without records is a success with an empty vector. The records are moved out because
  // the local reply ends here.
  return std::move(reply->records);
}

core::Status Client::DeleteRecord(std::string_view domain, std::string_view record_id) const {
  auto reply =
      Call("dnsDeleteRecord", {{"domain", std::string(domain)}, {"rrid", std::string(record_id)}});
  if (!reply) return core::Fail(reply.error());
  return {};
}

}  // namespace quillon::dnsprov::namesilo

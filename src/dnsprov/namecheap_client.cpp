#include "dnsprov/namecheap_client.h"

#include <pugixml.hpp>

#include "acme/log.h"
#include "core/ascii.h"
#include "core/env.h"
#include "core/format.h"
#include "core/secret_values.h"
#include "dnsprov/debug_dump.h"
#include "dnsprov/http_errors.h"
#include "net/ip_type.h"

namespace quillon::dnsprov::namecheap {
namespace {

constexpr char kProductionHost[] = "https://api.namecheap.com";
constexpr char kSandboxHost[] = "https://api.sandbox.namecheap.com";
// Namecheap's own dynamic-DNS address check: the caller's IPv4 address as plain text.
constexpr char kIpEchoHost[] = "https://dynamicdns.park-your-domain.com";

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The ApiResponse element of a parsed answer, or why there is none.
core::Result<pugi::xml_node> ApiResponse(const pugi::xml_document& doc,
                                         const pugi::xml_parse_result& parsed) {
  if (!parsed) return core::Fail(core::Sprintf("XML syntax error: %s", parsed.description()));
  const pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "ApiResponse") {
    // The element name is the answer's own text: an excerpt, masked.
    return core::Fail(core::Sprintf("expected element type <ApiResponse> but have <%s>",
                                    core::AnswerExcerpt(root.name(), 64)));
  }
  return root;
}

// The element children of `node` named `name` without regard to case ("host" or "Host").
std::vector<pugi::xml_node> ChildrenFold(pugi::xml_node node, std::string_view name) {
  std::vector<pugi::xml_node> found;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element && core::EqualFold(child.name(), name)) {
      found.push_back(child);
    }
  }
  return found;
}

// Marks a reading failure that is the answer's shape (no XML, no ApiResponse): the caller turns
// it into the decoding failure kind with its request.
struct NotApiResponse : core::ErrorDetail {};

// The ApiResponse element of `body` parsed into `doc`: an answer that is no ApiResponse fails
// with NotApiResponse, an answer with errors with its first error ("%s [%d]", text and number),
// one whose Status is not OK with that status.
core::Result<pugi::xml_node> ReadApiResponse(std::string_view body, pugi::xml_document& doc) {
  auto root = ApiResponse(doc, doc.load_buffer(body.data(), body.size()));
  if (!root) return core::Fail(core::Error::Typed(root.error().Message(), NotApiResponse{}));
  if (const pugi::xml_node error = root->child("Errors").child("Error")) {
    return core::Fail(core::Sprintf("%s [%d]", core::AnswerExcerpt(error.child_value()),
                                    error.attribute("Number").as_llong()));
  }
  // An answer without errors that still is no success must not pass for an empty host list.
  if (const std::string status = root->attribute("Status").value();
      !core::EqualFold(status, "OK")) {
    return core::Fail(core::Sprintf("unexpected API status %q", core::AnswerExcerpt(status)));
  }
  return root;
}

// Sends the request: status 400 or more is the unexpected-status error, an answer that is no
// ApiResponse the decoding failure. The body otherwise, for the readers below.
core::Result<std::string> Exchange(const ApiClient& api, const net::HttpRequest& request) {
  auto response = api.Send(request);
  if (!response) return core::Fail(response.error());
  if (response->status >= 400) {
    return core::Fail(UnexpectedStatusError(request, response->status, response->body));
  }
  pugi::xml_document doc;
  if (auto root = ReadApiResponse(response->body, doc);
      !root && root.error().Find<NotApiResponse>() != nullptr) {
    return core::Fail(UnmarshalError(request, response->status, response->body,
                                     core::Error(root.error().Message())));
  }
  return std::move(response->body);
}

}  // namespace

std::string ApiUrl(bool sandbox) {
  return JoinUrl(core::ServiceEndpoint("NAMECHEAP", sandbox ? kSandboxHost : kProductionHost),
                 "xml.response");
}

std::string IpEchoUrl() { return JoinUrl(core::ServiceEndpoint("IPECHO", kIpEchoHost), "getip"); }

Client::Client(std::string api_user, std::string api_key, std::string client_ip,
               std::shared_ptr<const net::HttpClient> http, std::string url)
    : api_user_(std::move(api_user)),
      api_key_(std::move(api_key)),
      client_ip_(std::move(client_ip)),
      api_(NewTransport(std::move(http), {{api_key_, "***"}})),
      url_(std::move(url)) {}

Params Client::With(std::string_view command, Params params) const {
  Params all = {{"ApiUser", api_user_},
                {"ApiKey", api_key_},
                {"UserName", api_user_},
                {"Command", std::string(command)},
                {"ClientIp", client_ip_}};
  all.insert(all.end(), params.begin(), params.end());
  return all;
}

core::Result<HostList> Client::GetHosts(std::string_view sld, std::string_view tld) const {
  auto request = NewQueryRequest("GET", url_,
                                 With("namecheap.domains.dns.getHosts",
                                      {{"SLD", std::string(sld)}, {"TLD", std::string(tld)}}));
  if (!request) return core::Fail(request.error());
  auto body = Exchange(api_, *request);
  if (!body) return core::Fail(body.error());
  return ReadGetHostsAnswer(*body);
}

core::Result<HostList> ReadGetHostsAnswer(std::string_view body) {
  pugi::xml_document doc;
  auto root = ReadApiResponse(body, doc);
  if (!root) return core::Fail(root.error());
  const pugi::xml_node result = root->child("CommandResponse").child("DomainDNSGetHostsResult");
  // setHosts replaces everything: without the list, nothing may be written back.
  if (!result) return core::Fail("getHosts: the answer holds no DomainDNSGetHostsResult");
  HostList list;
  list.email_type = result.attribute("EmailType").value();
  for (const pugi::xml_node host : ChildrenFold(result, "host")) {
    list.hosts.push_back({.name = host.attribute("Name").value(),
                          .type = host.attribute("Type").value(),
                          .address = host.attribute("Address").value(),
                          .mx_pref = host.attribute("MXPref").value(),
                          .ttl = host.attribute("TTL").value()});
  }
  return list;
}

core::Status Client::SetHosts(std::string_view sld, std::string_view tld,
                              const HostList& list) const {
  Params fields = {{"SLD", std::string(sld)}, {"TLD", std::string(tld)}};
  for (std::size_t i = 0; i < list.hosts.size(); ++i) {
    const Host& host = list.hosts[i];
    const std::string n = std::to_string(i + 1);
    fields.insert(fields.end(), {{"HostName" + n, host.name},
                                 {"RecordType" + n, host.type},
                                 {"Address" + n, host.address},
                                 {"MXPref" + n, host.mx_pref},
                                 {"TTL" + n, host.ttl}});
  }
  // The mail setting goes back as it was, so that rewriting the hosts leaves mail alone.
  if (!list.email_type.empty()) fields.emplace_back("EmailType", list.email_type);
  auto request = NewFormRequest(url_, With("namecheap.domains.dns.setHosts", std::move(fields)));
  if (!request) return core::Fail(request.error());
  auto body = Exchange(api_, *request);
  if (!body) return core::Fail(body.error());
  return ReadSetHostsAnswer(*body);
}

core::Status ReadSetHostsAnswer(std::string_view body) {
  pugi::xml_document doc;
  auto root = ReadApiResponse(body, doc);
  if (!root) return core::Fail(root.error());
  // Proof: DomainDNSSetHostsResult with IsSuccess "true".
  const pugi::xml_node result = root->child("CommandResponse").child("DomainDNSSetHostsResult");
  if (std::string_view(result.attribute("IsSuccess").value()) != "true") {
    return core::Fail("setHosts failed");
  }
  return {};
}

core::Result<std::string> LookupClientIp(std::shared_ptr<const net::HttpClient> http,
                                         const std::string& url, bool debug) {
  const ApiClient api(NewTransport(std::move(http)));
  net::HttpRequest request{.method = "GET", .url = url};
  auto response = api.Send(request);
  if (!response) return core::Fail(response.error());
  if (response->status < 200 || response->status >= 300) {
    return core::Fail(UnexpectedStatusError(request, response->status, response->body));
  }
  const std::string address(Trim(response->body));
  if (debug) acme::LogPlain("Client IP: " + address);
  if (net::CheckIPType(address) == "Invalid IP") {
    return core::Fail(core::Sprintf("the IP echo service answered %q, not an IP address",
                                    core::AnswerExcerpt(address)));
  }
  return address;
}

}  // namespace quillon::dnsprov::namecheap

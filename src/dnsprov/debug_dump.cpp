/*
 * Sends HTTP requests for the service clients and, when debugging is switched on, prints each
 * exchange with its secrets masked. NewTransport builds a plain transport and may wrap it in the
 * dumping one, which passes the request and response through untouched and masks only the printed
 * copy. Masking has two stages: DumpRequest and DumpResponse redact by name while building the
 * text, then MaskDump goes over the finished text with its header list and the client's literal
 * replacements. Both stages are needed, since neither covers the other's cases.
 */
#include "dnsprov/debug_dump.h"

#include <array>
#include <cstdio>
#include <utility>

#include "core/ascii.h"
#include "core/env.h"
#include "core/format.h"
#include "core/progress.h"
#include "dnsprov/redact.h"
#include "net/url.h"

namespace quillon::dnsprov {
namespace {

// The header names of the dump's line-anchored patterns.
constexpr std::array<std::string_view, 8> kMaskedHeaders = {
    "Authorization", "Token",   "X-Token",   "Auth-Token",
    "X-Auth-Token",  "Api-Key", "X-Api-Key", "X-Api-Secret"};

// Hides the value when the name itself sounds secret. "Authorization" contains none of the words
// password, secret, key or token, so it passes here in full and is masked later by MaskDump.
std::string HeaderLine(std::string_view name, std::string_view value) {
  std::string line(name);
  line += ": ";
  line += IsSecretName(name) ? std::string_view("***") : value;
  line += '\n';
  return line;
}

bool IsForm(const net::HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (core::EqualFold(name, "Content-Type")) {
      // The first Content-Type decides. A prefix test lets "; charset=UTF-8" follow; a request
      // with no Content-Type counts as not a form, so its body is redacted as JSON.
      return value.starts_with("application/x-www-form-urlencoded");
    }
  }
  return false;
}

bool HasHeader(const net::HttpRequest& request, std::string_view wanted) {
  for (const auto& [name, value] : request.headers) {
    if (core::EqualFold(name, wanted)) return true;
  }
  return false;
}

std::string_view ReasonPhrase(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      // An unlisted status gets no phrase, so 418 prints as "HTTP/1.1 418" with no trailing space.
      return "";
  }
}

void WriteStdout(std::string_view block) {
  // Held until the function returns, so the block is written and flushed before the console is
  // released.
  const core::progress::ConsoleOutput output;  // a wait's status line may stand on the terminal
  std::fwrite(block.data(), 1, block.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

// A null client is replaced by one with default options, so client_ is never null.
ClientTransport::ClientTransport(std::shared_ptr<const net::HttpClient> client)
    : client_(client ? std::move(client)
                     : std::make_shared<const net::HttpClient>(net::HttpClientOptions{})) {}

core::Result<net::HttpResponse> ClientTransport::Do(const net::HttpRequest& request) const {
  return client_->Do(request);
}

DumpTransport::DumpTransport(std::shared_ptr<const Transport> inner, std::string user_agent,
                             std::vector<Replacement> replacements, Sink sink)
    : inner_(std::move(inner)),
      user_agent_(std::move(user_agent)),
      replacements_(std::move(replacements)),
      sink_(sink ? std::move(sink) : Sink(WriteStdout)) {}

core::Result<net::HttpResponse> DumpTransport::Do(const net::HttpRequest& request) const {
  // Dumped before sending, so the request is visible even when the exchange fails; in that case no
  // response block follows and the error goes back to the caller as it is.
  sink_("[HTTP Request]\n" + MaskDump(DumpRequest(request, user_agent_), replacements_) + "\n");
  auto response = inner_->Do(request);
  if (response) {
    sink_("[HTTP Response]\n" + MaskDump(DumpResponse(*response), replacements_) + "\n");
  }
  return response;
}

std::shared_ptr<const Transport> NewTransport(std::shared_ptr<const net::HttpClient> client,
                                              std::vector<Replacement> replacements) {
  // Read before the next line moves the client away.
  const std::string user_agent = client ? client->options().user_agent : "";
  auto plain = std::make_shared<const ClientTransport>(std::move(client));
  // Decided once, when the transport is built, not for each request.
  if (!core::EnvTrue("VELA_DEBUG_DNS_API_HTTP_CLIENT")) return plain;
  return std::make_shared<const DumpTransport>(std::move(plain), user_agent,
                                               std::move(replacements));
}

std::string DumpRequest(const net::HttpRequest& request, std::string_view default_user_agent) {
  const std::string method = request.method.empty() ? "GET" : request.method;
  std::string out;
  if (auto url = net::ParseUrl(request.url)) {
    out += core::Sprintf("%s %s", method, url->path.empty() ? "/" : url->path);
    if (!url->raw_query.empty()) out += "?" + RedactQuery(url->raw_query);
    out += " HTTP/1.1\n";
    // A colon in the host means an IPv6 address, which needs brackets to keep the port apart:
    // "::1" with port 8443 gives "[::1]:8443".
    std::string host = url->host.find(':') != std::string::npos ? "[" + url->host + "]" : url->host;
    if (!url->port.empty()) host += ":" + url->port;
    out += "Host: " + host + "\n";
  } else {
    // An URL that does not parse is shown whole but redacted, and there is no Host line.
    out += core::Sprintf("%s %s HTTP/1.1\n", method, RedactUrl(request.url));
  }
  if (!default_user_agent.empty() && !HasHeader(request, "User-Agent")) {
    out += HeaderLine("User-Agent", default_user_agent);
  }
  if (!request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    // Counts the body as sent, so it can differ from the length of the redacted body printed
    // below. An empty POST shows 0.
    out += HeaderLine("Content-Length", std::to_string(request.body.size()));
  }
  for (const auto& [name, value] : request.headers) out += HeaderLine(name, value);
  out += '\n';
  out += IsForm(request) ? RedactQuery(request.body) : RedactJson(request.body);
  return out;
}

std::string DumpResponse(const net::HttpResponse& response) {
  std::string out = core::Sprintf("HTTP/1.1 %d", response.status);
  if (const auto reason = ReasonPhrase(response.status); !reason.empty()) {
    out += " ";
    out += reason;
  }
  out += '\n';
  for (const auto& [name, value] : response.headers) out += HeaderLine(name, value);
  out += '\n';
  out += RedactJson(response.body);
  return out;
}

// Works line by line over the whole text, bodies included, then applies the literals in order, so
// a later replacement also sees the output of earlier ones. "token:abc" becomes "token: ***",
// while a bare "Token:" stays as it is.
std::string MaskDump(std::string_view dump, const std::vector<Replacement>& replacements) {
  std::string out;
  out.reserve(dump.size());
  std::size_t start = 0;
  // The bound includes dump.size() so that a text ending in a newline gets one last empty pass and
  // leaves through the break below.
  while (start <= dump.size()) {
    const std::size_t end = dump.find('\n', start);
    const std::string_view line =
        dump.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::size_t colon = line.find(':');
    bool masked = false;
    // "^(Name):.+$": the name right before the colon and at least one character after it.
    if (colon != std::string_view::npos && colon + 1 < line.size()) {
      const std::string_view name = line.substr(0, colon);
      for (const std::string_view pattern : kMaskedHeaders) {
        if (core::EqualFold(name, pattern)) {
          out += name;
          out += ": ***";
          masked = true;
          break;
        }
      }
    }
    if (!masked) out += line;
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  for (const Replacement& replacement : replacements) {
    // An empty text would be found at every position and the loop below would never end.
    if (replacement.from.empty()) continue;
    for (auto at = out.find(replacement.from); at != std::string::npos;
         at = out.find(replacement.from, at)) {
      out.replace(at, replacement.from.size(), replacement.to);
      // Continues after the inserted text; otherwise a replacement that contains its own search
      // text would be found again forever.
      at += replacement.to.size();
    }
  }
  return out;
}

}  // namespace quillon::dnsprov

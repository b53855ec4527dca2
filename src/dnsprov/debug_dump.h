// The transport of the hand-written service clients: the settings' net::HttpClient, optionally
// wrapped so that every exchange is written to standard output for debugging.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "net/http_client.h"

namespace quillon::dnsprov {

class Transport {
 public:
  virtual ~Transport() = default;
  virtual core::Result<net::HttpResponse> Do(const net::HttpRequest& request) const = 0;
};

// Sends through the client as it is.
class ClientTransport : public Transport {
 public:
  explicit ClientTransport(std::shared_ptr<const net::HttpClient> client);
  core::Result<net::HttpResponse> Do(const net::HttpRequest& request) const override;

 private:
  std::shared_ptr<const net::HttpClient> client_;
};

// A literal text a client wants hidden as well (for example a key it sends in a custom header).
struct Replacement {
  std::string from;
  std::string to;
};

// Writes each request after "[HTTP Request]" and each response after "[HTTP Response]", with
// bodies. Header lines "Authorization", "Token", "X-Token", "Auth-Token", "X-Auth-Token",
// "Api-Key", "X-Api-Key" and "X-Api-Secret" (any case, anywhere in the dump) become "<name>: ***",
// then the client's literal replacements apply.
// Secrets also travel outside headers, so the dump hides them there too: header lines, query
// parameters, form fields and JSON members whose names contain "password", "secret", "key" or
// "token" (any case) show "***" as their value.
class DumpTransport : public Transport {
 public:
  using Sink = std::function<void(std::string_view)>;

  // `sink` receives each block ("[HTTP Request]\n..." or "[HTTP Response]\n..."); by default
  // standard output. `user_agent` is what the inner client sends when a request has none.
  DumpTransport(std::shared_ptr<const Transport> inner, std::string user_agent = "",
                std::vector<Replacement> replacements = {}, Sink sink = {});
  core::Result<net::HttpResponse> Do(const net::HttpRequest& request) const override;

 private:
  std::shared_ptr<const Transport> inner_;
  std::string user_agent_;
  std::vector<Replacement> replacements_;
  Sink sink_;
};

// The client's transport, wrapped in a DumpTransport when VELA_DEBUG_DNS_API_HTTP_CLIENT is true.
std::shared_ptr<const Transport> NewTransport(std::shared_ptr<const net::HttpClient> client,
                                              std::vector<Replacement> replacements = {});

// The request as sent ("POST /path?query HTTP/1.1", "Host: ...", headers, blank line, body) and
// the response ("HTTP/1.1 200 OK", headers, blank line, body), secrets already masked.
std::string DumpRequest(const net::HttpRequest& request, std::string_view default_user_agent);
std::string DumpResponse(const net::HttpResponse& response);
// The header-line masking and the literal replacements over a whole dump text.
std::string MaskDump(std::string_view dump, const std::vector<Replacement>& replacements);

}  // namespace quillon::dnsprov

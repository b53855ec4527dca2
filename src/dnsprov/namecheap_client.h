// The Namecheap XML API client of the namecheap provider: every call carries ApiUser, ApiKey,
// UserName, Command and ClientIp; answers are XML ApiResponse documents.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "dnsprov/api_client.h"
#include "dnsprov/query_request.h"
#include "net/http_client.h"

namespace quillon::dnsprov::namecheap {

// QUILLON_ENDPOINT_NAMECHEAP (scheme, host and port; for the sandbox too), else the production or
// the sandbox host, followed by the path "/xml.response".
std::string ApiUrl(bool sandbox);
// QUILLON_ENDPOINT_IPECHO, else the public echo service, followed by its path "/getip".
std::string IpEchoUrl();

// One host record as getHosts lists it and setHosts takes it.
struct Host {
  std::string name{};
  std::string type{};
  std::string address{};
  std::string mx_pref{};
  std::string ttl{};
};

// A domain's whole host list, with the mail setting that setHosts must be given back.
struct HostList {
  std::vector<Host> hosts{};
  std::string email_type{};
};

class Client {
 public:
  Client(std::string api_user, std::string api_key, std::string client_ip,
         std::shared_ptr<const net::HttpClient> http, std::string url);

  // namecheap.domains.dns.getHosts.
  core::Result<HostList> GetHosts(std::string_view sld, std::string_view tld) const;
  // namecheap.domains.dns.setHosts (form POST): replaces the domain's whole host list; "setHosts
  // failed" unless the service says IsSuccess="true".
  core::Status SetHosts(std::string_view sld, std::string_view tld, const HostList& list) const;

 private:
  // The global parameters followed by `params`.
  Params With(std::string_view command, Params params) const;

  std::string api_user_;
  std::string api_key_;
  std::string client_ip_;
  ApiClient api_;
  std::string url_;
};

// The address the IP-echo service at `url` sees this machine come from (its body, trimmed);
// logged after "Client IP:" when `debug` is set. An answer that is no IP address is an error.
// The readers of the two answers, pure so that they can be fuzzed: an answer that is no
// ApiResponse, carries errors or a Status other than OK fails; getHosts needs its
// DomainDNSGetHostsResult (setHosts replaces every host: without the list nothing may be written
// back), setHosts proves its work by DomainDNSSetHostsResult IsSuccess "true" ("setHosts failed").
core::Result<HostList> ReadGetHostsAnswer(std::string_view body);
core::Status ReadSetHostsAnswer(std::string_view body);

core::Result<std::string> LookupClientIp(std::shared_ptr<const net::HttpClient> http,
                                         const std::string& url, bool debug);

}  // namespace quillon::dnsprov::namecheap

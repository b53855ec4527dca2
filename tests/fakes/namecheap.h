// A loopback stand-in for the Namecheap XML API (path /xml.response): getHosts and setHosts by
// GET query or POST form, each call checked for ApiUser, ApiKey, UserName and a ClientIp that is
// whitelisted and is the address the request came from; answers are ApiResponse documents
// (errors with the service's numbers). setHosts replaces the whole host list, as the service
// does; TXT hosts are published into knot. It also serves the IP echo ("/getip": the caller's
// address as plain text).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fakes/knot.h"
#include "fakes/loopback_tls.h"
#include "fakes/param_call.h"

namespace quillon::fakes {

class NamecheapServer {
 public:
  struct Options {
    std::string api_user = "nc-user";
    std::string api_key = "nc-api-key-0123456789";
    std::string whitelisted_ip = "127.0.0.1";
    Knot* knot = nullptr;
  };
  struct Host {
    std::string name{};
    std::string type{};
    std::string address{};
    std::string mx_pref = "10";
    std::string ttl = "1800";
    bool operator==(const Host&) const = default;
  };

  explicit NamecheapServer(Options options);
  ~NamecheapServer();
  NamecheapServer(const NamecheapServer&) = delete;
  NamecheapServer& operator=(const NamecheapServer&) = delete;

  // Scheme, host and port, for QUILLON_ENDPOINT_NAMECHEAP and QUILLON_ENDPOINT_IPECHO.
  std::string Url() const;

  // A domain of the account ("example" and "co.uk") with its hosts (TXT hosts published).
  void AddDomain(const std::string& sld, const std::string& tld, const std::vector<Host>& hosts,
                 const std::string& email_type = "MX");
  std::vector<Host> Hosts(const std::string& sld, const std::string& tld) const;
  // The EmailType the last setHosts of the domain gave ("" when none).
  std::string LastEmailType(const std::string& sld, const std::string& tld) const;

  std::vector<ParamCall> Calls() const;  // API calls only, not the IP echo

 private:
  struct State;
  std::unique_ptr<State> state_;
  testing::LoopbackServer server_;
};

}  // namespace quillon::fakes

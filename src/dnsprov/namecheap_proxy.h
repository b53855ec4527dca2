// The proxy of Namecheap's client, from the usual proxy variables with a "NAMECHEAP_" prefix of
// their own: HTTP_PROXY, HTTPS_PROXY and NO_PROXY, each looked up as "NAMECHEAP_<NAME>",
// "namecheap_<name>", "<NAME>", "<name>", the first non-empty one counting.
#pragma once

#include <string>
#include <string_view>

namespace quillon::dnsprov::namecheap {

struct ProxySettings {
  std::string http_proxy{};
  std::string https_proxy{};
  std::string no_proxy{};
  // A CGI environment (REQUEST_METHOD set, prefixed or not): a request's "Proxy:" header arrives
  // there as HTTP_PROXY, so the unprefixed HTTP_PROXY is not trusted.
  bool cgi = false;
};

ProxySettings ProxySettingsFromEnvironment();

// The proxy URL for a request to `url`, "" for a direct connection: HTTPS_PROXY for https URLs,
// HTTP_PROXY for http ones, none for localhost, loopback addresses and the hosts NO_PROXY names
// ("*", host names matching themselves and their subdomains, ".domain" its subdomains only, IP
// addresses, CIDR ranges, each optionally with ":port").
std::string ProxyFor(const ProxySettings& settings, std::string_view url);

}  // namespace quillon::dnsprov::namecheap

/*
 * Splits an endpoint URL into the host to sign and the base to which clients append their paths.
 */
#include "cloud/endpoint.h"

#include "core/format.h"
#include "net/url.h"

namespace quillon::cloud {

core::Result<Endpoint> ParseEndpoint(std::string_view url) {
  auto parsed = net::ParseUrl(url);
  if (!parsed) return core::Fail(parsed.error());
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return core::Fail(core::Sprintf("unsupported endpoint scheme %q", parsed->scheme));
  }
  Endpoint endpoint;
  // A colon in the host marks an IPv6 address: "::1" with port 8443 becomes "[::1]:8443".
  endpoint.host =
      parsed->host.find(':') != std::string::npos ? "[" + parsed->host + "]" : parsed->host;
  if (!parsed->port.empty()) endpoint.host += ":" + parsed->port;
  endpoint.base = parsed->scheme + "://" + endpoint.host;
  return endpoint;
}

}  // namespace quillon::cloud

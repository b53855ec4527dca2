// The base URL of a vendor API as the program uses it: the endpoint setting (production host or
// its QUILLON_ENDPOINT_<NAME> override, scheme, host and port) with the host that is signed.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace quillon::cloud {

struct Endpoint {
  std::string host;  // "host[:port]" as sent in the Host header (IPv6 in brackets)
  std::string base;  // "scheme://host[:port]", no trailing slash: the client adds the path
};

// Fails when `url` is not an http or https URL ("unsupported endpoint scheme %q"). A path in
// `url` is ignored: the API's path is the client's business.
core::Result<Endpoint> ParseEndpoint(std::string_view url);

}  // namespace quillon::cloud

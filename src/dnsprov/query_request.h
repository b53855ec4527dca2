// Request conventions of the services that take their parameters as URL query or form fields
// (ClouDNS, Namecheap, west.cn, corvane): parameters stay in the order given, keys and values are
// form-escaped.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "net/http_client.h"

namespace quillon::dnsprov {

using Params = std::vector<std::pair<std::string, std::string>>;

// `url` with "?k1=v1&k2=v2" (or "&..." when it already has a query). A method or URL that cannot
// make a request fails with "unable to create request: %w".
core::Result<net::HttpRequest> NewQueryRequest(std::string_view method, std::string_view url,
                                               const Params& params);

// A POST to `url` with the fields form-encoded as the body and "Content-Type:
// application/x-www-form-urlencoded".
core::Result<net::HttpRequest> NewFormRequest(std::string_view url, const Params& fields);

}  // namespace quillon::dnsprov

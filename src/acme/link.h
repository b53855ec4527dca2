// Link header entries (RFC 8288) by relation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace quillon::acme {

// The URLs of every Link entry whose rel equals `relation` exactly, in header order.
std::vector<std::string> GetLinks(const net::Headers& headers, std::string_view relation);

}  // namespace quillon::acme

// How the Azure clients send one HTTP exchange: through the caller's transport (a DNS provider's,
// with its debug dump) or straight through an HTTP client.
#pragma once

#include <functional>
#include <memory>

#include "core/result.h"
#include "net/http_client.h"

namespace quillon::cloud::azure {

using Sender = std::function<core::Result<net::HttpResponse>(const net::HttpRequest&)>;

// Sends through `http`.
Sender SenderOf(std::shared_ptr<const net::HttpClient> http);

}  // namespace quillon::cloud::azure

/*
 * Adapts an HTTP client to a Sender whose copies keep the client alive.
 */
#include "cloud/azure/sender.h"

#include <utility>

namespace quillon::cloud::azure {

Sender SenderOf(std::shared_ptr<const net::HttpClient> http) {
  return [http = std::move(http)](const net::HttpRequest& request) { return http->Do(request); };
}

}  // namespace quillon::cloud::azure

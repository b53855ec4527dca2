// A retrying transport for services that throttle: a request that fails in transit or answers a
// status worth another try (429, or 5xx other than 501) is sent again, at most `max_retries`
// times, after a wait that doubles from `min_wait` up to `max_wait` unless the policy reads a
// wait from the response (a rate-limit header).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/time.h"
#include "dnsprov/debug_dump.h"

namespace quillon::dnsprov {

struct RetryPolicy {
  int max_retries = 5;
  core::Duration min_wait = std::chrono::seconds(1);
  core::Duration max_wait = std::chrono::seconds(30);
  // The wait a response asks for, or nullopt for the doubling wait.
  std::function<std::optional<core::Duration>(const net::HttpResponse&)> wait_for{};
  // How to wait; the thread sleeps by default.
  std::function<void(core::Duration)> sleep{};
};

// Whether a response (none: the request failed in transit) deserves another attempt.
bool WorthRetrying(const net::HttpResponse* response);

// The wait before retry number `retry` (0 for the first) when the response names none:
// min_wait * 2^retry, at most max_wait.
core::Duration DoublingWait(const RetryPolicy& policy, int retry);

class RetryingTransport : public Transport {
 public:
  RetryingTransport(std::shared_ptr<const Transport> inner, RetryPolicy policy);

  // The first answer not worth retrying; when the retries run out, the last answer (or the last
  // transit failure), so the caller reports what the service said. Each retry is logged with the
  // wait it takes.
  core::Result<net::HttpResponse> Do(const net::HttpRequest& request) const override;

 private:
  std::shared_ptr<const Transport> inner_;
  RetryPolicy policy_;
};

}  // namespace quillon::dnsprov

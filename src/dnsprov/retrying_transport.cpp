/*
 * Wraps another transport and repeats a request while its outcome looks temporary, sleeping
 * between attempts and logging each retry with its URL redacted.
 */
#include "dnsprov/retrying_transport.h"

#include <algorithm>
#include <thread>

#include "acme/log.h"
#include "core/format.h"
#include "dnsprov/redact.h"

namespace quillon::dnsprov {

bool WorthRetrying(const net::HttpResponse* response) {
  if (response == nullptr) return true;
  return response->status == 429 || (response->status >= 500 && response->status != 501);
}

core::Duration DoublingWait(const RetryPolicy& policy, int retry) {
  core::Duration wait = policy.min_wait;
  // With 1 s and 30 s, retry 3 waits 8 s and retry 5 would reach 32 s, cut to 30 s. Stopping at
  // the maximum also keeps a large retry number from overflowing the duration.
  for (int i = 0; i < retry && wait < policy.max_wait; ++i) wait *= 2;
  return std::min(wait, policy.max_wait);
}

RetryingTransport::RetryingTransport(std::shared_ptr<const Transport> inner, RetryPolicy policy)
    : inner_(std::move(inner)), policy_(std::move(policy)) {
  // Filled in once so that Do can call it without a check.
  if (!policy_.sleep) policy_.sleep = [](core::Duration d) { std::this_thread::sleep_for(d); };
}

core::Result<net::HttpResponse> RetryingTransport::Do(const net::HttpRequest& request) const {
  for (int retry = 0;; ++retry) {
    auto response = inner_->Do(request);
    // `retry` is 0 on the first attempt, so max_retries 5 allows six sends in all.
    if (!WorthRetrying(response ? &*response : nullptr) || retry >= policy_.max_retries) {
      return response;
    }
    std::optional<core::Duration> wait;
    if (response && policy_.wait_for) wait = policy_.wait_for(*response);
    // max_wait limits only this doubling wait; one read from the response is used as it is.
    if (!wait) wait = DoublingWait(policy_, retry);
    const std::string outcome =
        response ? core::Sprintf("status %d", response->status) : response.error().Message();
    acme::LogInfo(core::Sprintf("%s %s: %s, retrying in %s (%d left)", request.method,
                                RedactUrl(request.url), outcome, core::FormatDuration(*wait),
                                policy_.max_retries - retry));
    policy_.sleep(*wait);
  }
}

}  // namespace quillon::dnsprov

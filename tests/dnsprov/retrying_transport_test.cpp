// Which answers the retrying transport sends again, and what it hands back when it gives up.
#include "dnsprov/retrying_transport.h"

#include <gtest/gtest.h>

#include <deque>

namespace quillon::dnsprov {
namespace {

using namespace std::chrono_literals;

// Answers from a script: a status, or 0 for a failure in transit.
class ScriptedTransport : public Transport {
 public:
  explicit ScriptedTransport(std::deque<long> script) : script_(std::move(script)) {}
  // The interface makes this method const, so the counter and the script are mutable.
  core::Result<net::HttpResponse> Do(const net::HttpRequest&) const override {
    ++attempts;
    // The last entry is repeated and never removed, so {503} answers every attempt with 503. The
    // script must hold at least one entry.
    const long status = script_.size() > 1 ? script_.front() : script_.back();
    if (script_.size() > 1) script_.pop_front();
    if (status == 0) return core::Fail("connection refused");
    return net::HttpResponse{.status = status};
  }
  mutable int attempts = 0;

 private:
  mutable std::deque<long> script_;
};

TEST(RetryingTransport, RetriesTransitFailures429And5xxButNot501) {
  const struct {
    std::deque<long> script;
    int attempts;
    long final_status;  // 0: the transit failure comes back
  } cases[] = {
      {{200}, 1, 200},           {{404}, 1, 404}, {{501}, 1, 501}, {{0, 0, 200}, 3, 200},
      {{429, 502, 204}, 3, 204}, {{503}, 4, 503}, {{0}, 4, 0},
  };
  for (const auto& c : cases) {
    auto inner = std::make_shared<ScriptedTransport>(c.script);
    std::vector<core::Duration> waits;
    // The sleep is replaced by a recorder, so no time passes. Three retries allow at most four
    // attempts.
    const RetryingTransport transport(
        inner, {.max_retries = 3, .sleep = [&](core::Duration d) { waits.push_back(d); }});
    auto response = transport.Do({.url = "http://127.0.0.1:1/x"});
    EXPECT_EQ(inner->attempts, c.attempts) << c.script.front();
    // When the retries run out, the last answer comes back as it is: a 503 stays a response, and a
    // transit failure stays an error.
    EXPECT_EQ(response ? response->status : 0, c.final_status) << c.script.front();
    // There is a wait between attempts but none after the last, so four attempts give three waits.
    EXPECT_EQ(waits.size(), static_cast<std::size_t>(c.attempts - 1));
  }

  const RetryPolicy policy{.min_wait = 1s, .max_wait = 30s};
  EXPECT_EQ(DoublingWait(policy, 0), 1s);
  EXPECT_EQ(DoublingWait(policy, 4), 16s);
  // Doubling gives 1s times 2 to the 5th, or 32s, which is cut to 30s. The 60 below checks that a
  // count whose doubling would not fit in 64-bit nanoseconds still ends at the limit.
  EXPECT_EQ(DoublingWait(policy, 5), 30s);
  EXPECT_EQ(DoublingWait(policy, 60), 30s);
}

}  // namespace
}  // namespace quillon::dnsprov

// What became of the orders one command worked on: counts for the batch summary, and the failed
// orders for the notification and the strict exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::app {

struct OrderFailure {
  int64_t id = 0;  // 0 when the order could not be found
  std::string token{};
  std::string domains{};  // comma-separated
  std::string step{};     // "apply" or "deploy"
  std::string error{};    // as the console shows it, secrets in URLs masked
};

struct RunReport {
  int succeeded = 0;
  int failed = 0;
  // Not worked on: no configuration, or nothing due (nothing issued and nothing redeployed).
  int skipped = 0;
  std::vector<OrderFailure> failures{};
};

// The exit status of a run in which an order failed, when strict exit is asked for.
inline constexpr int kStrictFailureStatus = 3;

// QUILLON_STRICT_EXIT=1, or the setting strict_exit = 1.
bool StrictExitEnabled();

}  // namespace quillon::app

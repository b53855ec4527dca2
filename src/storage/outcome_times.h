// What the metrics file reports across runs beside the record's status columns: when each order's
// apply and deploy outcome was last written, and how each command's last run went. Tables
// outcome_time and run_outcome, created at start-up with the others.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quillon::storage {

// Unix time in whole seconds.
int64_t NowUnixSeconds();

// Notes that the status of `step` ("apply" or "deploy") of the order with `token` was written at
// `at`.
core::Status NoteOutcomeTime(std::string_view token, std::string_view step, int64_t at);

// (token, step) -> the time of the last outcome written.
using OutcomeTimes = std::map<std::pair<std::string, std::string>, int64_t>;
core::Result<OutcomeTimes> LoadOutcomeTimes();

struct RunOutcome {
  std::string command;                    // "renew all", "deploy", ...
  int64_t failures = 0;                   // failed orders of the command's last run
  std::optional<int64_t> last_success{};  // end of its last run without a failed order
};

// Records the end of a run of `command` at `at`: its failures replace the previous run's, and a run
// without failures becomes the command's last success (a failed run keeps the earlier one).
core::Status NoteRun(std::string_view command, int64_t failures, int64_t at);

// Every command run so far, in name order.
core::Result<std::vector<RunOutcome>> LoadRunOutcomes();

}  // namespace quillon::storage

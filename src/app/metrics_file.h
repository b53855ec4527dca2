// The metrics file: written at the end of every apply, deploy and renew run, in the text format
// that node exporters' textfile collectors read, for alerts on expiring certificates and failed
// runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/outcome_times.h"

namespace quillon::app {

struct OrderMetrics {
  int64_t id = 0;
  std::string domains{};
  std::optional<int64_t> not_after{};  // Unix seconds; none without a certificate
  // The outcome in the record's status column (true for success) and when it was written; none
  // while the column is empty.
  std::optional<bool> apply_ok{}, deploy_ok{};
  std::optional<int64_t> apply_time{}, deploy_time{};
};

struct Metrics {
  std::vector<OrderMetrics> orders;       // ascending id
  std::vector<storage::RunOutcome> runs;  // ascending command
};

// A label value as the text format writes it: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);

// The metrics in the text format: HELP and TYPE lines for each metric, then its samples.
std::string RenderMetrics(const Metrics& metrics);

// The metrics of every record and command as the database holds them now.
core::Result<Metrics> CollectMetrics();

// Writes `content` to `path` so that a reader sees the old file or the whole new one: a temporary
// file in the same directory, synced, then renamed over `path` (mode 0644).
core::Status WriteFileAtomically(const std::string& path, std::string_view content);

// The end of a run of `command` ("renew all", "deploy", ...) in which `failures` orders failed:
// recorded in the database, and the metrics file written when QUILLON_METRICS_FILE or the setting
// metrics_file names one. A file that cannot be written is one red line and an ERROR line in the
// run log; the run's outcome is not changed.
void FinishRunMetrics(std::string_view command, int64_t failures);

}  // namespace quillon::app

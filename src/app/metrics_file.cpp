/*
 * Turns the stored state of orders and runs into Prometheus gauges and replaces the metrics file
 * with them when a run ends. FinishRunMetrics records the run, CollectMetrics gathers certificate
 * rows, outcome times and run outcomes into one Metrics value, RenderMetrics formats that value
 * without using the database, and WriteFileAtomically puts the text in place. When a file is
 * configured, the first step that fails ends the chain, and the error is printed and logged, not
 * returned.
 */
#include "app/metrics_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "app/record_fields.h"
#include "cert/cert.h"
#include "core/console.h"
#include "core/posix_io.h"
#include "core/redact.h"
#include "log/logger.h"
#include "storage/settings.h"

namespace quillon::app {
namespace {

// Outcome of a status column: "申请成功"/"部署成功" success, "申请失败, ..."/"部署失败, ..."
// failure.
std::optional<bool> OutcomeOf(std::string_view status, std::string_view success,
                              std::string_view failure) {
  // Success must match the whole status, failure only its beginning, because a reason follows it.
  // Any other status, such as an empty one, gives nullopt, and the order then gets no outcome
  // sample.
  if (status == success) return true;
  if (status.starts_with(failure)) return false;
  return std::nullopt;
}

// Builds the text exposition format. Family stores the name that each following Sample repeats, so
// it has to be called first.
class Writer {
 public:
  void Family(std::string_view name, std::string_view help) {
    name_ = name;
    out_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out_.append("# TYPE ").append(name).append(" gauge\n");
  }
  void Sample(std::initializer_list<std::pair<std::string_view, std::string_view>> labels,
              int64_t value) {
    out_.append(name_);
    // The first label brings the opening brace and later ones a comma, so a sample needs at least
    // one label. Labels id and step with value 1 give name{id="7",step="apply"} 1.
    char separator = '{';
    for (const auto& [label, text] : labels) {
      out_ += separator;
      out_.append(label).append("=\"").append(EscapeLabelValue(text)).append("\"");
      separator = ',';
    }
    out_.append("} ").append(std::to_string(value)).append("\n");
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
  std::string name_;
};

core::Status WriteAll(int fd, std::string_view content) {
  // write may accept only part of the content, so the loop drops what was taken and goes on with
  // the rest. A call interrupted by a signal is simply repeated.
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(core::ErrnoText(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // Each input character is looked at once, so the backslashes added here are not escaped again:
    // a"b becomes a\"b.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string RenderMetrics(const Metrics& metrics) {
  Writer w;
  w.Family("quillon_certificate_not_after_seconds",
           "End of the stored certificate's validity, as Unix time.");
  for (const auto& order : metrics.orders) {
    // An order without an end time gets no sample; a 0 would read as a certificate that expired in
    // 1970.
    if (!order.not_after) continue;
    w.Sample({{"id", std::to_string(order.id)}, {"domains", order.domains}}, *order.not_after);
  }
  // Pointers to members let the same loop serve both apply and deploy.
  struct Step {
    const char* name;
    std::optional<bool> OrderMetrics::*ok;
    std::optional<int64_t> OrderMetrics::*time;
  };
  const Step steps[] = {{"apply", &OrderMetrics::apply_ok, &OrderMetrics::apply_time},
                        {"deploy", &OrderMetrics::deploy_ok, &OrderMetrics::deploy_time}};
  w.Family("quillon_order_last_outcome",
           "Outcome of the order's last apply or deploy: 1 success, 0 failure.");
  // The orders are walked again for each family because the format expects all lines of one metric
  // to stand together.
  for (const auto& order : metrics.orders) {
    for (const auto& step : steps) {
      if (const auto& ok = order.*step.ok) {
        w.Sample({{"id", std::to_string(order.id)}, {"step", step.name}}, *ok ? 1 : 0);
      }
    }
  }
  w.Family("quillon_order_last_outcome_time_seconds",
           "When the outcome of the order's last apply or deploy was recorded, as Unix time.");
  for (const auto& order : metrics.orders) {
    for (const auto& step : steps) {
      // An outcome whose time was not recorded keeps its 1 or 0 in the family above and has no
      // line here.
      if ((order.*step.ok).has_value() && (order.*step.time).has_value()) {
        w.Sample({{"id", std::to_string(order.id)}, {"step", step.name}}, *(order.*step.time));
      }
    }
  }
  w.Family("quillon_run_last_success_time_seconds",
           "End of the command's last run in which no order failed, as Unix time.");
  for (const auto& run : metrics.runs) {
    // A command with no successful run on record is left out here but still reports its failures
    // below.
    if (run.last_success) w.Sample({{"command", run.command}}, *run.last_success);
  }
  w.Family("quillon_run_failures", "Orders that failed in the command's last run.");
  for (const auto& run : metrics.runs) w.Sample({{"command", run.command}}, run.failures);
  return w.Take();
}

core::Result<Metrics> CollectMetrics() {
  auto times = storage::LoadOutcomeTimes();
  if (!times) return core::Fail(times.error());
  // Times are keyed by token and step name, which is why the token is read although no metric
  // shows it.
  const auto time_of = [&](std::string_view token, const char* step) -> std::optional<int64_t> {
    const auto it = times->find({std::string(token), step});
    if (it == times->end()) return std::nullopt;
    return it->second;
  };
  Metrics metrics;
  // Every column read here is in the listing index: no row with its key and chain is read.
  auto listed = cert::VisitList(
      -1, -1, {"id", "token", "domains", "apply_status", "deploy_status", "end_time"},
      [&](storage::Row& row) {
        OrderMetrics order{
            .id = RowInteger(row, "id"),
            .domains = std::string(RowText(row, "domains")),
            .not_after = ValiditySeconds(RowText(row, "end_time")),
            .apply_ok = OutcomeOf(RowText(row, "apply_status"), "申请成功", "申请失败"),
            .deploy_ok = OutcomeOf(RowText(row, "deploy_status"), "部署成功", "部署失败")};
        // The time is looked up only when the status reads as an outcome, so an order in any other
        // state does not carry an old time along.
        if (order.apply_ok) order.apply_time = time_of(RowText(row, "token"), "apply");
        if (order.deploy_ok) order.deploy_time = time_of(RowText(row, "token"), "deploy");
        metrics.orders.push_back(std::move(order));
      });
  if (!listed) return core::Fail(listed.error());
  // Sorting by id keeps the order of the lines independent of the order in which the rows arrive.
  std::sort(metrics.orders.begin(), metrics.orders.end(),
            [](const OrderMetrics& a, const OrderMetrics& b) { return a.id < b.id; });
  auto runs = storage::LoadRunOutcomes();
  if (!runs) return core::Fail(runs.error());
  metrics.runs = std::move(*runs);
  return metrics;
}

// Until the rename succeeds, a failure leaves the existing target untouched, and the temporary
// file is removed.
core::Status WriteFileAtomically(const std::string& path, std::string_view content) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  // The temporary file is made in the target's own directory because rename works only within one
  // file system. A bare name such as q.prom has no parent path, so the current directory is used.
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // A dot name: a collector that reads *.prom never picks up the file while it is written.
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkostemp replaces the XXXXXX in place, so temp holds the real name from here on. It creates
  // the file for its owner alone, hence the wider mode set below.
  core::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return core::Fail(path + ": " + core::ErrnoText(errno));
  // Callers build the reason before the call, so the unlink in here cannot change the errno they
  // report.
  const auto failed = [&](const std::string& reason) {
    ::unlink(temp.c_str());
    return core::Fail(path + ": " + reason);
  };
  if (auto written = WriteAll(fd.get(), content); !written)
    return failed(written.error().Message());
  // The collector usually runs as another user; the file holds no secret.
  if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0)
    return failed(core::ErrnoText(errno));
  fd.Close();
  // A reader sees either the old content or the new content in full. The data was synced before
  // this, so after a crash the new name does not point to unwritten content.
  if (::rename(temp.c_str(), path.c_str()) != 0) return failed(core::ErrnoText(errno));
  // The rename itself reaches the disk with the directory.
  if (core::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      dir_fd.get() >= 0) {
    (void)::fsync(dir_fd.get());
  }
  return {};
}

void FinishRunMetrics(std::string_view command, int64_t failures) {
  // The run is recorded even when no metrics file is configured, and before CollectMetrics loads
  // the run outcomes, so that the file can include this run.
  auto noted = storage::NoteRun(command, failures, storage::NowUnixSeconds());
  const std::string path = storage::EnvOrSetting("QUILLON_METRICS_FILE", "metrics_file");
  if (path.empty()) return;
  auto written = [&]() -> core::Status {
    // If the run could not be recorded, the old file stays instead of being replaced by one that
    // lacks this run.
    if (!noted) return core::Fail(noted.error());
    auto metrics = CollectMetrics();
    if (!metrics) return core::Fail(metrics.error());
    return WriteFileAtomically(path, RenderMetrics(*metrics));
  }();
  if (written) return;
  const std::string text = "写入指标文件失败, " + core::RedactUrlsInText(written.error().Message());
  core::PrintRed(text);
  if (auto logger = log::Logger::NewLogger(log::kRunLogFile)) logger->Error(text);
}

}  // namespace quillon::app

// The metrics file through the whole program: written at the end of apply, deploy and renew runs,
// read back by a parser of the text format, replaced whole, kept across runs. No ACME server: the
// records carry certificates made by the test, so only deployments run.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/cert_service.h"
#include "metrics_text.h"

namespace quillon::testing {
namespace {

// The fixture stores three records whose deployments succeed, fail and are skipped, so one batch
// run yields every kind of outcome. Each test runs the program and then reads the file at
// metrics_path_, mostly through ParseMetricsText. Expected expiry times come from not_after_,
// which SetUp fills from the certificates themselves. Order 2 fails as long as a plain file stands
// at site2, and a test that needs a clean run removes that file first.
std::string Token(int n) { return "metrics-token-000" + std::to_string(100 + n); }

// Whole seconds, the unit of the time metrics, so readings taken before and after a run can
// bracket the value written by it.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::map<std::string, std::string> Order(int id, const char* step) {
  return {{"id", std::to_string(id)}, {"step", step}};
}

// The samples as "name{k=v,...}" -> value.
std::map<std::string, double> Series(const MetricsText& metrics) {
  std::map<std::string, double> series;
  for (const auto& s : metrics.samples) {
    std::string key = s.name + "{";
    for (const auto& [k, v] : s.labels) key += k + "=" + v + ",";
    // Gives keys such as "quillon_run_failures{command=renew all,}"; the comma after the last
    // label stays, and lookups by key have to include it.
    series[key + "}"] = s.value;
  }
  return series;
}

class MetricsFile : public ::testing::Test {
 protected:
  // 1 is redeployed (its last deployment failed) and succeeds; 2 fails to deploy (a file stands
  // where its target's directory should be); 3 was issued before and has no deployment
  // configuration, so every batch skips it.
  void SetUp() override {
    program_.SetEnv("QUILLON_SERVICE_URL", service_.base_url());
    // The file gets a directory of its own, so that a test can list that directory and demand
    // exactly one name in it.
    program_.SetEnv("QUILLON_METRICS_FILE", metrics_path_.string());
    for (int n = 1; n <= 3; ++n) {
      const std::string name = "m" + std::to_string(n) + ".test";
      service_.AddOrder(Token(n),
                        {name + ",www." + name, "http://127.0.0.1:9/dir", "2099-12-31 23:59:59"});
      ASSERT_EQ(program_.Run({"add"}, Token(n) + "\n").exit_status, 0);
      // Lifetimes of 61, 62 and 63 days are long enough that no renewal is due, and they differ so
      // that expiry values swapped between orders would show.
      const auto stored = MakeStoredCert(60 + n);
      const auto validity = crypto::ParseValidity(stored.cert);
      ASSERT_TRUE(validity.has_value());
      not_after_[n] = std::chrono::duration_cast<std::chrono::seconds>(
                          validity->not_after.Sys().time_since_epoch())
                          .count();
      const auto dir = (files_.path() / ("site" + std::to_string(n))).string();
      SetColumns(program_, Token(n),
                 {{"key", stored.key},
                  {"cert", stored.cert},
                  {"end_time", validity->not_after.ToUtc().String()},
                  {"apply_provider_config", R"({"x":{"provider":"local","webroot":"/srv"}})"},
                  {"apply_status", n == 3 ? "申请成功" : ""},
                  {"deploy_provider_config", n == 3 ? "" : LocalFileTarget(dir)},
                  {"deploy_status", n == 3 ? "" : "部署失败, x"}});
    }
    WriteFile(files_.path() / "site2", "not a directory");
  }

  MetricsText Read() const { return ParseMetricsText(ReadFile(metrics_path_)); }

  fakes::CertService service_;
  InstalledProgram program_;
  TempDir files_;
  TempDir collector_;  // the textfile collector's directory
  // Built from collector_, so it must stay declared after it.
  std::filesystem::path metrics_path_ = collector_.path() / "quillon.prom";
  std::map<int, int64_t> not_after_;
};

TEST_F(MetricsFile, ARunWithOneSuccessAndOneFailureAndASecondRunThatIssuesNothing) {
  const int64_t before = Now();
  const auto run = program_.Run({"renew", "all"});
  const int64_t after = Now();
  // One order failed, yet the status is 0: without QUILLON_STRICT_EXIT a failed order does not
  // change it. The last test sets that variable and gets 3.
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(TextLines(run.out).back(), "完成: 成功 1, 失败 1, 跳过 1") << run.out;

  const MetricsText first = Read();
  for (const char* name : {"quillon_certificate_not_after_seconds", "quillon_order_last_outcome",
                           "quillon_order_last_outcome_time_seconds",
                           "quillon_run_last_success_time_seconds", "quillon_run_failures"}) {
    // `at` throws for a metric without a type or help line. All five must have both, even the
    // last-success metric, which has no samples after this run.
    EXPECT_EQ(first.type.at(name), "gauge") << name;
    EXPECT_FALSE(first.help.at(name).empty()) << name;
  }
  for (int n = 1; n <= 3; ++n) {
    const std::string name = "m" + std::to_string(n) + ".test";
    EXPECT_EQ(first.Value("quillon_certificate_not_after_seconds",
                          {{"id", std::to_string(n)}, {"domains", name + ",www." + name}}),
              not_after_[n]);
  }
  EXPECT_EQ(first.Find("quillon_certificate_not_after_seconds").size(), 3u);

  // Outcomes from the status columns; 3's apply status was not written by a run, so it has no
  // time, and nothing was applied for 1 and 2.
  EXPECT_EQ(first.Find("quillon_order_last_outcome").size(), 3u);
  // 1 stands for success and 0 for failure.
  EXPECT_EQ(first.Value("quillon_order_last_outcome", Order(1, "deploy")), 1);
  EXPECT_EQ(first.Value("quillon_order_last_outcome", Order(2, "deploy")), 0);
  EXPECT_EQ(first.Value("quillon_order_last_outcome", Order(3, "apply")), 1);
  EXPECT_EQ(first.Find("quillon_order_last_outcome_time_seconds").size(), 2u);
  for (int id : {1, 2}) {
    const auto at = first.Value("quillon_order_last_outcome_time_seconds", Order(id, "deploy"));
    ASSERT_TRUE(at.has_value()) << id;
    EXPECT_GE(*at, before);
    EXPECT_LE(*at, after);
  }
  EXPECT_EQ(first.Value("quillon_run_failures", {{"command", "renew all"}}), 1);
  // A run counts as a success only when no order in it failed, and order 2 did.
  EXPECT_TRUE(first.Find("quillon_run_last_success_time_seconds").empty());

  // Nothing is due; 2 is deployed again and fails again, 1 is left as it is.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const auto again = program_.Run({"renew", "all"});
  // Order 1 moves from succeeded to skipped because its deployment is now recorded as done, so the
  // counts go from 1, 1, 1 to 0, 1, 2.
  EXPECT_EQ(TextLines(again.out).back(), "完成: 成功 0, 失败 1, 跳过 2") << again.out;
  const MetricsText second = Read();
  auto first_series = Series(first);
  auto second_series = Series(second);
  const std::string retried = "quillon_order_last_outcome_time_seconds{id=2,step=deploy,}";
  // Strictly greater works only because of the pause of 1.1 seconds before the second run; within
  // the same second both times could be equal.
  EXPECT_GT(second_series.at(retried), first_series.at(retried));
  // The retry time is the one series allowed to change. With it erased from both maps, everything
  // else must match, including order 1's outcome time, which the second run has to carry over.
  first_series.erase(retried);
  second_series.erase(retried);
  EXPECT_EQ(second_series, first_series);
  EXPECT_EQ(second.help, first.help);
  EXPECT_EQ(second.type, first.type);
}

TEST_F(MetricsFile, TheLastSuccessOfACommandOutlivesAFailedRun) {
  // From the settings store this time.
  program_.SetEnv("QUILLON_METRICS_FILE", "");
  // With the variable empty, the path comes from the metrics_file row. CREATE TABLE fails if the
  // table already exists, so this relies on nothing having created it during SetUp.
  ASSERT_EQ(RunProgram("/usr/bin/sqlite3",
                       {(program_.home() / "data" / "settings.db").string(),
                        "CREATE TABLE settings (key TEXT, value TEXT); INSERT INTO settings "
                        "VALUES ('metrics_file', '" +
                            metrics_path_.string() + "')"},
                       program_.home())
                .exit_status,
            0);
  // With the obstacle gone order 2 can deploy, which gives the run without failures that a success
  // time needs.
  std::filesystem::remove(files_.path() / "site2");
  const int64_t before = Now();
  ASSERT_EQ(program_.Run({"deploy", "all"}).exit_status, 0);
  const int64_t after = Now();
  const auto success =
      Read().Value("quillon_run_last_success_time_seconds", {{"command", "deploy all"}});
  ASSERT_TRUE(success.has_value());
  EXPECT_GE(*success, before);
  EXPECT_LE(*success, after);
  // Order 3 is skipped for want of a deployment configuration, and a skip is not a failure.
  EXPECT_EQ(Read().Value("quillon_run_failures", {{"command", "deploy all"}}), 0);

  std::filesystem::remove_all(files_.path() / "site2");  // made by the deployment
  WriteFile(files_.path() / "site2", "not a directory");
  // Lets the clock reach another second, so that a success time wrongly rewritten by the failing
  // run would differ from the saved one.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(program_.Run({"deploy", "all"}).exit_status, 0);
  ASSERT_EQ(program_.Run({"deploy", "1"}).exit_status, 0);
  const MetricsText metrics = Read();
  // Two runs came after the success, a failed batch and a single order under another command
  // label; neither may move or drop this value.
  EXPECT_EQ(metrics.Value("quillon_run_last_success_time_seconds", {{"command", "deploy all"}}),
            success);
  EXPECT_EQ(metrics.Value("quillon_run_failures", {{"command", "deploy all"}}), 1);
  // A single order's run is its command without the token.
  EXPECT_EQ(metrics.Value("quillon_run_failures", {{"command", "deploy"}}), 0);
  EXPECT_TRUE(
      metrics.Value("quillon_run_last_success_time_seconds", {{"command", "deploy"}}).has_value());
  // Reading commands write nothing.
  std::filesystem::remove(metrics_path_);
  // The file was removed just before, so its absence afterwards shows that `list` did not write
  // one.
  ASSERT_EQ(program_.Run({"list"}).exit_status, 0);
  EXPECT_FALSE(std::filesystem::exists(metrics_path_));
}

// A thread reads the file in a tight loop while five runs replace it. Each read must give a
// complete file, since a writer that truncated and refilled it in place would sooner or later be
// caught halfway.
TEST_F(MetricsFile, AReaderNeverSeesHalfAFile) {
  std::atomic<bool> done = false;
  int complete = 0;
  std::vector<std::string> broken;
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(metrics_path_, std::ios::binary);
      // Until the first run has written the file there is nothing to open, which is not a broken
      // read.
      if (!in) continue;
      std::stringstream text;
      text << in.rdbuf();
      try {
        const auto metrics = ParseMetricsText(text.str());
        // Complete means all five metrics are declared and the failure count is there; it is 1
        // after each run because order 2 fails every time.
        if (metrics.type.size() == 5 &&
            metrics.Value("quillon_run_failures", {{"command", "deploy all"}}) == 1) {
          ++complete;
          continue;
        }
      } catch (const std::exception&) {
      }
      // Reached when the parser threw or something was missing; the text is kept for the failure
      // message.
      broken.push_back(text.str());
    }
  });
  // EXPECT rather than ASSERT, because returning early would destroy a thread that has not been
  // joined, and that ends the whole process.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(program_.Run({"deploy", "all"}).exit_status, 0);
  done = true;
  // `complete` and `broken` are ordinary variables written by the thread, so they may be read only
  // after the join.
  reader.join();
  // Guards against an empty pass in which the reader never saw a file at all.
  EXPECT_GT(complete, 0);
  EXPECT_TRUE(broken.empty()) << broken.size() << " broken reads, the first:\n" << broken.front();
  // No temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(collector_.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"quillon.prom"});
  // Other accounts need read access, as a collector may not run as the user who runs the program.
  EXPECT_EQ(FileMode(metrics_path_), 0644u);
}

TEST_F(MetricsFile, AFileThatCannotBeWrittenIsReportedAndTheRunKeepsItsOutcome) {
  // The parent directory does not exist, so the file cannot be created there.
  program_.SetEnv("QUILLON_METRICS_FILE", (files_.path() / "absent" / "quillon.prom").string());
  program_.SetEnv("QUILLON_STRICT_EXIT", "1");
  const auto run = program_.Run({"deploy", "all"});
  EXPECT_EQ(run.exit_status, 3);  // order 2 failed
  const auto lines = TextLines(run.out);
  const auto is_metrics_line = [](const std::string& line) {
    return line.starts_with("写入指标文件失败, ");
  };
  // Reported exactly once on standard output and, below, once as an error in the log, not once for
  // each order.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_metrics_line), 1) << run.out;
  const auto errors = LogMessages(program_, "ERROR");
  EXPECT_EQ(std::count_if(errors.begin(), errors.end(), is_metrics_line), 1);
  EXPECT_NE(run.out.find((files_.path() / "absent" / "quillon.prom").string()), std::string::npos);
  EXPECT_EQ(Column(program_, Token(1), "deploy_status"), "部署成功");
}

}  // namespace
}  // namespace quillon::testing

/*
 * Checks how metrics are rendered to text, how the file is put in place, and how stored dates
 * become numbers. The rendering test takes a round trip: it fills a Metrics value, renders it, and
 * parses the text back with a helper, so escaping is judged by what a reader gets. The file tests
 * work in a temporary directory and count its entries to see whether anything was left behind. The
 * date tests compare against fixed Unix seconds, so they don't depend on the current time.
 */
#include "app/metrics_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/record_fields.h"
#include "metrics_text.h"
#include "test_support.h"

namespace quillon::app {
namespace {

// Label values come from the certificate service (domains) and the command line: whatever they
// hold, the file stays readable and gives them back unchanged.
TEST(RenderMetrics, EscapesLabelValuesAndDeclaresEveryMetric) {
  const std::string odd = "a.test,b\"q\\x.test\nc.test";
  Metrics metrics;
  // Order 7 has a failed deployment without a time and order 8 has no optional values, so missing
  // values and false ones can be told apart below.
  metrics.orders = {{.id = 7,
                     .domains = odd,
                     .not_after = 1790000000,
                     .apply_ok = true,
                     .deploy_ok = false,
                     .apply_time = 1780000000,
                     .deploy_time = std::nullopt},
                    {.id = 8, .domains = "never.test"}};
  metrics.runs = {{.command = "renew all", .failures = 2, .last_success = std::nullopt},
                  {.command = "deploy", .failures = 0, .last_success = 1780000100}};
  const std::string text = RenderMetrics(metrics);
  const auto parsed = testing::ParseMetricsText(text);

  // The types and help texts are counted per metric name, not per sample: several orders or runs
  // must not declare a name twice.
  EXPECT_EQ(parsed.type.size(), 5u);
  EXPECT_EQ(parsed.help.size(), 5u);
  EXPECT_EQ(parsed.Value("quillon_certificate_not_after_seconds", {{"id", "7"}, {"domains", odd}}),
            1790000000);
  EXPECT_EQ(parsed.Find("quillon_certificate_not_after_seconds").size(), 1u);  // 8 has none
  EXPECT_EQ(parsed.Value("quillon_order_last_outcome", {{"id", "7"}, {"step", "apply"}}), 1);
  EXPECT_EQ(parsed.Value("quillon_order_last_outcome", {{"id", "7"}, {"step", "deploy"}}), 0);
  EXPECT_EQ(parsed.Find("quillon_order_last_outcome", {{"id", "8"}}).size(), 0u);
  // Just the apply step of order 7 has a time; its deploy step still reports outcome 0 without
  // one.
  EXPECT_EQ(parsed.Find("quillon_order_last_outcome_time_seconds").size(), 1u);
  EXPECT_EQ(parsed.Find("quillon_run_last_success_time_seconds").size(), 1u);
  EXPECT_EQ(parsed.Value("quillon_run_failures", {{"command", "renew all"}}), 2);
  // The parser could undo a wrong escape in the same wrong way, so the raw text is checked too:
  // quote, backslash and newline each become a two-character escape, while the comma stays as it
  // is.
  EXPECT_NE(text.find(R"(domains="a.test,b\"q\\x.test\nc.test")"), std::string::npos) << text;
}

TEST(WriteFileAtomically, ReplacesTheFileWholeAndLeavesNothingBeside) {
  testing::TempDir dir;
  const auto path = (dir.path() / "q.prom").string();
  ASSERT_TRUE(WriteFileAtomically(path, "old\n").has_value());
  ASSERT_TRUE(WriteFileAtomically(path, "new\n").has_value());
  EXPECT_EQ(testing::ReadFile(path), "new\n");
  EXPECT_EQ(testing::FileMode(path), 0644u);
  // Two writes must leave one entry, the target itself; a leftover temporary file would make it
  // two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);

  const auto absent = (dir.path() / "no" / "q.prom").string();
  const auto failed = WriteFileAtomically(absent, "x\n");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), absent + ": No such file or directory");
  // A directory in the file's place: the temporary file is removed again.
  std::filesystem::create_directory(dir.path() / "d.prom");
  EXPECT_FALSE(WriteFileAtomically((dir.path() / "d.prom").string(), "x\n").has_value());
  // The two entries are q.prom from the first part and the directory d.prom.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
}

// A fraction is dropped, an offset is applied (20:00 at +0800 is 12:00 UTC), and a missing zone
// counts as UTC. An impossible day, the RFC 3339 form, and a zone name without an offset give no
// value.
TEST(RecordFields, StoredTimesAsUnixSecondsAndRfc3339) {
  const struct {
    const char* stored;
    std::optional<int64_t> seconds;
  } validity[] = {
      {"2026-03-01 12:00:00 +0000 UTC", 1772366400},
      {"2026-03-01 12:00:00.5 +0000 UTC", 1772366400},
      {"2026-03-01 20:00:00 +0800 CST", 1772366400},
      {"2026-03-01 12:00:00", 1772366400},
      {"", std::nullopt},
      {"2026-02-30 12:00:00 +0000 UTC", std::nullopt},
      {"2026-03-01T12:00:00Z", std::nullopt},
      {"2026-03-01 12:00:00 UTC", std::nullopt},
  };
  for (const auto& c : validity) EXPECT_EQ(ValiditySeconds(c.stored), c.seconds) << c.stored;

  EXPECT_EQ(OrderExpireSeconds("2026-03-01 20:00:00"), 1772366400);  // China Standard Time
  EXPECT_EQ(OrderExpireSeconds("2026-03-01"), std::nullopt);
  EXPECT_EQ(Rfc3339Utc(1772366400), "2026-03-01T12:00:00Z");
  EXPECT_EQ(Rfc3339Utc(253402300799), "9999-12-31T23:59:59Z");

  // Days are rounded down: one second short of 14 days is 13. One second past the end must be -1,
  // where plain integer division would give 0 and hide the expiry.
  EXPECT_EQ(DaysLeft(1000 + 86400 * 14 - 1, 1000), 13);
  EXPECT_EQ(DaysLeft(1000 + 86400 * 14, 1000), 14);
  EXPECT_EQ(DaysLeft(1000, 1000), 0);
  EXPECT_EQ(DaysLeft(999, 1000), -1);
}

}  // namespace
}  // namespace quillon::app

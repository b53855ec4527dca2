#include "core/process_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "core/exec_command.h"
#include "live_processes.h"
#include "test_support.h"

namespace quillon::core {
namespace {

using quillon::testing::NoneLeft;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

ProcessSpec Shell(const std::string& script, std::optional<milliseconds> limit) {
  return ProcessSpec{.argv = {"/bin/sh", "-c", script},
                     .input = std::nullopt,
                     .keep_err = true,
                     .time_limit = limit,
                     .max_kept = std::string::npos};
}

// Hung in different ways: each is killed at the limit with what it started, and no wait outlasts
// limit plus grace.
TEST(RunProcessTest, ATimeLimitEndsTheWholeProcessGroup) {
  const struct {
    const char* name;
    std::string script;
    std::vector<std::string> left;  // a process it started that must be gone afterwards
    bool needs_kill;                // ignores SIGTERM
    std::string out = "";           // what it wrote before the limit is kept
  } cases[] = {
      {"sleeps", "echo started; sleep 4241", {"sleep", "4241"}, false, "started\n"},
      {"background child", "sleep 4242 & wait", {"sleep", "4242"}, false},
      {"closed its outputs", "exec >&- 2>&-; sleep 4243", {"sleep", "4243"}, false},
      {"ignores SIGTERM", "trap '' TERM; sleep 4244", {"sleep", "4244"}, true},
  };
  for (const auto& c : cases) {
    const auto started = Clock::now();
    auto outcome = RunProcess(Shell(c.script, milliseconds(500)));
    const auto took = Clock::now() - started;
    ASSERT_TRUE(outcome.has_value()) << c.name;
    EXPECT_TRUE(outcome->timed_out) << c.name;
    EXPECT_EQ(outcome->out, c.out) << c.name;
    EXPECT_GE(took, milliseconds(500)) << c.name;
    EXPECT_LT(took, milliseconds(500) + kKillGrace + seconds(2)) << c.name;
    if (c.needs_kill) {
      EXPECT_GE(took, milliseconds(500) + kKillGrace) << c.name;
      EXPECT_TRUE(WIFSIGNALED(outcome->wait_status) && WTERMSIG(outcome->wait_status) == SIGKILL)
          << c.name;
    }
    EXPECT_TRUE(NoneLeft(c.left)) << c.name;
  }
}

TEST(RunProcessTest, AnExitedProgramIsNotHeldUpByWhatItLeftRunning) {
  // The background sleep keeps both pipes open; the shell itself is done at once.
  const auto started = Clock::now();
  auto outcome = RunProcess(Shell("sleep 4245 & echo done", seconds(60)));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_LT(Clock::now() - started, kDrainAfterExit + seconds(2));
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->out, "done\n");
  EXPECT_TRUE(WIFEXITED(outcome->wait_status) && WEXITSTATUS(outcome->wait_status) == 0);
  // Not ours to end: a command may start a service on purpose.
  const auto left = quillon::testing::LiveProcesses({"sleep", "4245"});
  EXPECT_EQ(left.size(), 1u);
  for (int pid : left) ::kill(pid, SIGKILL);
}

TEST(RunProcessTest, OutputsAreKeptUpToTheCapAndReadToTheEnd) {
  ProcessSpec spec =
      Shell("head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; echo end", std::nullopt);
  spec.max_kept = 1 << 20;
  auto outcome = RunProcess(spec);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->out.size(), 1u << 20);
  EXPECT_EQ(outcome->out_dropped, 3000000u + 4 - (1u << 20));
  EXPECT_EQ(outcome->err.size(), 1u << 20);
  EXPECT_EQ(outcome->err_dropped, 2000000u - (1u << 20));

  // One that never stops writing is bounded by the cap until the limit ends it.
  spec = Shell("yes", milliseconds(700));
  spec.max_kept = 1 << 20;
  outcome = RunProcess(spec);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_EQ(outcome->out.size(), 1u << 20);
  EXPECT_GT(outcome->out_dropped, 0u);
}

TEST(RunProcessTest, ExecCommandWordsATimeOut) {
  const CommandRun run = ExecCommand("echo partial; echo why >&2; sleep 4246",
                                     {.time_limit = seconds(1), .max_kept = 1 << 20});
  EXPECT_TRUE(run.timed_out);
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->Message(), "timed out after 1s");
  EXPECT_EQ(run.out, "partial\n");
  EXPECT_EQ(run.err, "why\n");
  EXPECT_TRUE(NoneLeft({"sleep", "4246"}));
}

}  // namespace
}  // namespace quillon::core

#include "core/exec_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

namespace quillon::core {
namespace {

TEST(ExecCommandTest, CollectsBothOutputs) {
  ASSERT_EQ(setenv("QUILLON_EXEC_TEST", "inherited", 1), 0);
  const CommandRun run =
      ExecCommand("echo 'out put' | tr a-z A-Z; printf 'e\\n' >&2; echo \"$QUILLON_EXEC_TEST\"");
  EXPECT_FALSE(run.error);
  EXPECT_EQ(run.out, "OUT PUT\ninherited\n");
  EXPECT_EQ(run.err, "e\n");
}

TEST(ExecCommandTest, FailureKeepsTheOutputs) {
  struct Case {
    const char* command;
    const char* error;
  };
  const Case cases[] = {
      {"echo partial; echo why >&2; exit 3", "exit status 3"},
      {"echo partial; echo why >&2; kill -KILL $$", "signal: killed"},
      {"echo partial; echo why >&2; kill -TERM $$", "signal: terminated"},
  };
  for (const Case& c : cases) {
    const CommandRun run = ExecCommand(c.command);
    ASSERT_TRUE(run.error) << c.command;
    EXPECT_EQ(run.error->Message(), c.error);
    EXPECT_EQ(run.out, "partial\n");
    EXPECT_EQ(run.err, "why\n");
  }
  const CommandRun missing = ExecCommand("quillon-no-such-program");
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->Message(), "exit status 127");
  EXPECT_NE(missing.err.find("not found"), std::string::npos);
}

TEST(ExecCommandTest, LargeOutputOnBothStreamsDoesNotBlock) {
  // Far more than a pipe buffer on each stream, written alternately.
  const CommandRun run = ExecCommand(
      "i=0; while [ $i -lt 200 ]; do head -c 8192 /dev/zero; head -c 8192 /dev/zero >&2; "
      "i=$((i+1)); done");
  EXPECT_FALSE(run.error);
  EXPECT_EQ(run.out.size(), 200u * 8192);
  EXPECT_EQ(run.err.size(), 200u * 8192);
}

TEST(ExecCommandTest, StandardInputIsEmpty) {
  const auto start = std::chrono::steady_clock::now();
  const CommandRun run = ExecCommand("cat; echo done");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(run.error);
  EXPECT_EQ(run.out, "done\n");
}

}  // namespace
}  // namespace quillon::core

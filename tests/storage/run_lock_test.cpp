#include "storage/run_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "test_support.h"

namespace quillon::storage {
namespace {

using std::chrono::milliseconds;

// flock locks belong to the open file, so two takes in one process contend like two runs.
class RunLockTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::string path_ = (dir_.path() / "run.lock").string();
};

TEST_F(RunLockTest, ASecondTakeFailsNamingFileAndHolderUntilTheFirstGoes) {
  std::optional<RunLock> first;
  {
    auto taken = RunLock::Take(path_, milliseconds(0));
    ASSERT_TRUE(taken.has_value()) << taken.error().Message();
    first.emplace(std::move(*taken));
  }
  EXPECT_EQ(testing::FileMode(path_), 0600u);
  EXPECT_EQ(testing::ReadFile(path_), std::to_string(::getpid()) + "\n");

  bool waited = false;
  auto second = RunLock::Take(path_, milliseconds(0), [&](long) { waited = true; });
  ASSERT_FALSE(second.has_value());
  EXPECT_FALSE(waited);  // no wait allowed, so no notice either
  EXPECT_EQ(second.error().Message(), "另一个 quillon 进程 (PID " + std::to_string(::getpid()) +
                                          ") 正在运行, 锁文件 " + path_ + " 被占用");
  const auto* held = second.error().Find<RunLockHeld>();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->pid, ::getpid());

  first.reset();
  EXPECT_TRUE(RunLock::Take(path_, milliseconds(0)).has_value());
}

TEST_F(RunLockTest, WaitsForTheHolderWithinTheLimit) {
  auto first = RunLock::Take(path_, milliseconds(0));
  ASSERT_TRUE(first.has_value());
  std::optional<RunLock> holder(std::move(*first));
  std::thread release([&] {
    std::this_thread::sleep_for(milliseconds(300));
    holder.reset();
  });
  long seen = -1;
  auto second = RunLock::Take(path_, milliseconds(30000), [&](long pid) { seen = pid; });
  release.join();
  EXPECT_TRUE(second.has_value()) << second.error().Message();
  EXPECT_EQ(seen, ::getpid());

  // A limit that runs out fails like no wait at all.
  const auto start = std::chrono::steady_clock::now();
  auto third = RunLock::Take(path_, milliseconds(250));
  EXPECT_FALSE(third.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(250));
  EXPECT_TRUE(third.error().Has<RunLockHeld>());
}

TEST_F(RunLockTest, AnUnopenableFileIsAnError) {
  auto taken = RunLock::Take((dir_.path() / "missing" / "run.lock").string(), milliseconds(0));
  ASSERT_FALSE(taken.has_value());
  EXPECT_TRUE(taken.error().Message().starts_with("打开锁文件 ")) << taken.error().Message();
  EXPECT_FALSE(taken.error().Has<RunLockHeld>());
}

}  // namespace
}  // namespace quillon::storage

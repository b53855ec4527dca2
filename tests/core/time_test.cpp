#include "core/time.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillon::core {
namespace {

using namespace std::chrono;

TEST(Time, ShanghaiWallClockAndTextForms) {
  auto zone = LoadLocation("Asia/Shanghai");
  ASSERT_TRUE(zone.has_value()) << zone.error().Message();
  auto t = ParseDateTimeIn("2026-03-01 20:00:00", *zone);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->ToUtc().String(), "2026-03-01 12:00:00 +0000 UTC");
  EXPECT_EQ(t->String(), "2026-03-01 20:00:00 +0800 CST");
  EXPECT_EQ(t->DateTime(), "2026-03-01 20:00:00");
  EXPECT_FALSE(ParseDateTimeIn("2026-03-01", *zone).has_value());
  EXPECT_FALSE(ParseDateTimeIn("2026-03-01 20:00:00 junk", *zone).has_value());
  EXPECT_FALSE(LoadLocation("Nowhere/Atlantis").has_value());
}

TEST(Time, LocalTextFollowsTheLocalZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  const Time t = Time::Local(SysNanos(sys_days(year(2026) / 3 / 1) + hours(12)));
  EXPECT_EQ(t.DateTime(), "2026-03-01 20:00:00");
  EXPECT_EQ(t.String(), "2026-03-01 20:00:00 +0800 CST");
  EXPECT_EQ(NowLocalText().size(), 19u);
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace quillon::core

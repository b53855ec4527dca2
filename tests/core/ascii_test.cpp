#include "core/ascii.h"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

// Only A-Z change: UTF-8 bytes of other scripts pass through, whatever the locale.
TEST(AsciiTest, LowerAndEqualFold) {
  EXPECT_EQ(AsciiLower("Content-TYPE: x.Example.TEST"), "content-type: x.example.test");
  EXPECT_EQ(AsciiLower("ÄB例"), "Äb例");
  EXPECT_TRUE(EqualFold("Content-Type", "content-type"));
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_FALSE(EqualFold("Expect", "Expects"));
  EXPECT_FALSE(EqualFold("ä", "Ä"));
}

}  // namespace
}  // namespace quillon::core

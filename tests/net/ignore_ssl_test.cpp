#include "net/ignore_ssl.h"

#include <gtest/gtest.h>

namespace quillon::net {
namespace {

TEST(IgnoreSsl, OnlyTrueAndOneSwitchVerificationOff) {
  using core::Json;
  const struct {
    Json value;
    bool want;
  } cases[] = {
      {true, true},
      {"true", true},
      {1, true},
      {"1", true},
      {1.0, true},
      {false, false},
      {"false", false},
      {0, false},
      {"0", false},
      {2, false},
      {"10", false},
      {"1false", false},
      {"TRUE", false},
      {"", false},
      {" 1", false},
      {nullptr, false},
      {Json::array({1}), false},
      {Json::object(), false},
      {-1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IgnoreSslOn(c.value), c.want) << c.value.dump();
    EXPECT_EQ(IgnoreSslMember({{"ignore_ssl", c.value}}), c.want) << c.value.dump();
    if (c.value.is_string()) {
      EXPECT_EQ(IgnoreSslText(c.value.get<std::string>()), c.want);
    }
  }
  EXPECT_FALSE(IgnoreSslMember(Json::object()));
  EXPECT_FALSE(IgnoreSslMember("1"));
}

}  // namespace
}  // namespace quillon::net

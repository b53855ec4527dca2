#include "core/json.h"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

TEST(Json, CompactSortedAndHtmlSafe) {
  Json v = Json::object();
  v["b"] = "<a href=\"x\">&</a>";
  v["a"] = Json::array({1, "中文", nullptr, true});
  v["B"] = Json::object({{"z", 1}, {"y", "\u2028"}});
  EXPECT_EQ(ToJson(v),
            "{\"B\":{\"y\":\"\\u2028\",\"z\":1},\"a\":[1,\"中文\",null,true],"
            "\"b\":\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\"}");
}

TEST(Json, ParseReportsBadInput) {
  EXPECT_TRUE(ParseJson("{\"a\":1}").has_value());
  auto bad = ParseJson("{not json");
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(bad.error().Message().empty());
  EXPECT_EQ(JsonText(Json::parse(R"({"a":"x","b":1})"), "a"), "x");
  EXPECT_EQ(JsonText(Json::parse(R"({"a":"x","b":1})"), "b"), "");
}

}  // namespace
}  // namespace quillon::core

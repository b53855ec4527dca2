#include "storage/access.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "database_dir.h"
#include "test_support.h"

namespace quillon::storage {
namespace {

class AccessTest : public ::testing::Test {
 protected:
  testing::DatabaseDir dir_;
};

TEST_F(AccessTest, RecordLifecycle) {
  auto first = GetAccessID(R"({"provider":"ssh","host":"127.0.0.1"})", "ssh");
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  auto second = GetAccessID("{}", "");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first + 1);

  // The id arrives as text and is compared numerically with the integer column.
  auto row = GetAccess(std::to_string(*first));
  ASSERT_TRUE(row.has_value()) << row.error().Message();
  EXPECT_EQ(std::get<int64_t>(row->at("id")), *first);
  EXPECT_EQ(std::get<std::string>(row->at("config")), R"({"provider":"ssh","host":"127.0.0.1"})");
  EXPECT_EQ(std::get<std::string>(row->at("type")), "ssh");
  EXPECT_EQ(std::get<std::string>(row->at("name")), "");
  const std::string created = std::get<std::string>(row->at("create_time"));
  EXPECT_EQ(created.size(), 19u);  // YYYY-MM-DD HH:MM:SS
  EXPECT_EQ(std::get<std::string>(row->at("update_time")), created);

  ASSERT_TRUE(DelAccess(std::to_string(*first)).has_value());
  EXPECT_EQ(GetAccess(std::to_string(*first)).error().Message(),
            "API授权不存在：" + std::to_string(*first));
  EXPECT_TRUE(DelAccess(std::to_string(*first)).has_value());  // already gone: no error
  EXPECT_TRUE(GetAccess(std::to_string(*second)).has_value());
}

TEST_F(AccessTest, ClearAccessDeletesEveryRecordAndCountsThem) {
  ASSERT_TRUE(GetAccessID("{}", "a").has_value());
  ASSERT_TRUE(GetAccessID("{}", "b").has_value());
  EXPECT_EQ(ClearAccess().value_or(-1), 2);
  EXPECT_EQ(ClearAccess().value_or(-1), 0);
}

TEST_F(AccessTest, UnknownIdsAndMissingDatabase) {
  EXPECT_EQ(GetAccess("0").error().Message(), "API授权不存在：0");
  EXPECT_EQ(GetAccess("1 OR 1=1").error().Message(), "API授权不存在：1 OR 1=1");
  std::filesystem::remove("data/data.db");
  EXPECT_EQ(GetAccessID("{}", "ssh").error().Message(), "错误：指定数据库文件不存在");
  EXPECT_EQ(GetAccess("1").error().Message(), "错误：指定数据库文件不存在");
  EXPECT_FALSE(DelAccess("1").has_value());
}

}  // namespace
}  // namespace quillon::storage

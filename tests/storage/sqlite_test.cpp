#include "storage/sqlite.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "storage/schema.h"
#include "test_support.h"

namespace quillon::storage {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_path_ = (dir_.path() / "data.db").string();
    ASSERT_TRUE(CreateSchema(db_path_.c_str()).has_value());
  }
  Sqlite Open() {
    auto db = Sqlite::NewSqlite(db_path_);
    EXPECT_TRUE(db.has_value());
    db->table_name = "cert";
    return std::move(*db);
  }
  int64_t AddRecord(Sqlite& db, const std::string& token, const std::string& end_time = "") {
    Row row{{"token", token},         {"domains", "a.test"},  {"acme_directory", "x"},
            {"order_expire", "2027"}, {"order_status", "ok"}, {"end_time", end_time}};
    auto id = db.Insert(row);
    EXPECT_TRUE(id.has_value()) << id.error().Message();
    return id.value_or(0);
  }

  testing::TempDir dir_;
  std::string db_path_;
};

TEST_F(SqliteTest, FragmentsOfOrderAndLimit) {
  Sqlite db = Open();
  EXPECT_EQ(db.Order("end_time", "esc").opt_order, " ORDER BY end_time ASC");
  EXPECT_EQ(db.Order("id", "desc").opt_order, " ORDER BY id DESC");
  EXPECT_EQ(db.Limit({0, 10000}).opt_limit, " LIMIT 0,10000");
  EXPECT_EQ(db.Limit({5}).opt_limit, " LIMIT 5");
  EXPECT_EQ(db.Limit({}).opt_limit, "");
}

TEST_F(SqliteTest, PlaceholderCountMustMatchBoundValues) {
  Sqlite db = Open();
  db.opt_where = " WHERE token=?";
  auto rows = db.Select();
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().Message(), "参数数量不匹配，要求绑定1个参数，实际绑定0个参数");
}

TEST_F(SqliteTest, UpdateBindsRowValuesThenTheCondition) {
  Sqlite db = Open();
  AddRecord(db, "t1");
  AddRecord(db, "t2");
  auto changed =
      db.Where("token=?", {std::string("t1")})
          .Update({{"apply_status", std::string("申请成功")}, {"key", std::string("K")}});
  ASSERT_TRUE(changed.has_value()) << changed.error().Message();
  EXPECT_EQ(*changed, 1);
  auto rows = db.Where("token=?", {std::string("t1")}).Select();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(std::get<std::string>((*rows)[0]["apply_status"]), "申请成功");
  EXPECT_EQ(std::get<std::string>((*rows)[0]["key"]), "K");
  EXPECT_TRUE(std::holds_alternative<int64_t>((*rows)[0]["id"]));
  EXPECT_TRUE(std::holds_alternative<std::monostate>((*rows)[0]["create_time"]));
}

TEST_F(SqliteTest, OptionsAreClearedByEveryOperation) {
  Sqlite db = Open();
  AddRecord(db, "t1");
  AddRecord(db, "t2");
  EXPECT_EQ(db.Where("token=?", {std::string("t1")}).Count().value(), 1);
  EXPECT_EQ(db.Count().value(), 2);  // the condition did not survive
  auto failed = db.Where("nonsense syntax ?", {std::string("x")}).Select();
  EXPECT_FALSE(failed.has_value());
  EXPECT_EQ(db.Select()->size(), 2u);  // also not after an error
  EXPECT_EQ(db.Where("token=?", {std::string("t2")}).Delete().value(), 1);
  EXPECT_EQ(db.Delete().value(), 1);  // whole table
}

TEST_F(SqliteTest, SelectOrdersAndLimits) {
  Sqlite db = Open();
  AddRecord(db, "late", "2027-01-01 00:00:00 +0000 UTC");
  AddRecord(db, "never");
  AddRecord(db, "early", "2026-01-01 00:00:00 +0000 UTC");
  auto rows = db.Order("end_time", "asc").Limit({0, 2}).Select();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(ValueText((*rows)[0]["token"]), "never");
  EXPECT_EQ(ValueText((*rows)[1]["token"]), "early");
}

TEST_F(SqliteTest, SelectThroughAnIndex) {
  Sqlite db = Open();
  AddRecord(db, "late", "2027-01-01 00:00:00 +0000 UTC");
  AddRecord(db, "early", "2026-01-01 00:00:00 +0000 UTC");
  auto rows = db.Columns({"token"}).IndexedBy(kCertListingIndex).Order("end_time", "asc").Select();
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(ValueText((*rows)[0]["token"]), "early");

  auto missing = db.IndexedBy("no_such_index").Select();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "no such index: no_such_index");
  EXPECT_EQ(db.Select()->size(), 2u);  // the option went with the operation
}

TEST_F(SqliteTest, TimesAreBoundAsText) {
  using namespace std::chrono;
  const core::Time t = core::Time::Utc(core::SysNanos(sys_days(year(2026) / 3 / 1) + hours(12)));
  EXPECT_EQ(std::get<std::string>(TimeValue(t)), "2026-03-01 12:00:00 +0000 UTC");
}

TEST_F(SqliteTest, ErrorsOfMissingFileTableAndDriver) {
  const auto missing = dir_.path() / "missing.db";
  auto none = Sqlite::NewSqlite(missing.string());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "错误：指定数据库文件不存在");
  EXPECT_FALSE(std::filesystem::exists(missing));

  Sqlite db = Open();
  db.table_name.clear();
  for (auto r : {db.Select().has_value(), db.Insert({}).has_value(), db.Update({}).has_value(),
                 db.Delete().has_value(), db.Count().has_value()}) {
    EXPECT_FALSE(r);
  }
  EXPECT_EQ(db.Count().error().Message(), "错误：未指定要操作的表名");

  db.table_name = "cert";
  AddRecord(db, "dup");
  auto dup = db.Insert({{"token", std::string("dup")},
                        {"domains", std::string("d")},
                        {"acme_directory", std::string("")},
                        {"order_expire", std::string("")},
                        {"order_status", std::string("")}});
  ASSERT_FALSE(dup.has_value());
  EXPECT_NE(dup.error().Message().find("UNIQUE"), std::string::npos);
}

// Builders share open connections, and one never reaches a file that took the place of the one
// it was opened on: a database deleted and created again under the same name starts empty.
TEST_F(SqliteTest, ConnectionsAreReusedButNeverForAReplacedFile) {
  const auto file = IdentifyDatabase(db_path_);
  ASSERT_TRUE(file.has_value());
  {
    Sqlite db = Open();
    AddRecord(db, "t1");
  }
  sqlite3* kept = TakeConnection(*file);
  ASSERT_NE(kept, nullptr);
  ReturnConnection(*file, kept);
  EXPECT_EQ(TakeConnection({db_path_ + "-other"}), nullptr);
  {
    Sqlite db = Open();  // takes `kept` back
    EXPECT_EQ(db.Count().value_or(-1), 1);
  }

  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db_path_ + suffix);
  ASSERT_TRUE(CreateSchema(db_path_.c_str()).has_value());
  Sqlite db = Open();
  EXPECT_EQ(db.Count().value_or(-1), 0);
  AddRecord(db, "t2");
  EXPECT_EQ(db.Where("token=?", {"t2"}).Count().value_or(-1), 1);
}

}  // namespace
}  // namespace quillon::storage

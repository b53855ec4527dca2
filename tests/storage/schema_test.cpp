#include "storage/schema.h"

#include <gtest/gtest.h>

#include "storage/settings.h"
#include "storage/sqlite.h"
#include "test_support.h"

namespace quillon::storage {
namespace {

std::vector<std::string> Columns(const std::string& db_path, const std::string& table) {
  auto db = Sqlite::NewSqlite(db_path);
  db->table_name = "pragma_table_info('" + table + "')";
  std::vector<std::string> names;
  auto rows = db->Select().value();
  for (auto& row : rows) names.push_back(ValueText(row["name"]));
  return names;
}

TEST(Schema, TablesColumnsModeAndPermissions) {
  testing::TempDir dir;
  const std::string db_path = (dir.path() / "data.db").string();
  ASSERT_TRUE(CreateSchema(db_path.c_str()).has_value());
  ASSERT_TRUE(CreateSchema(db_path.c_str()).has_value());  // a second run changes nothing

  using V = std::vector<std::string>;
  EXPECT_EQ(Columns(db_path, "access"),
            (V{"id", "config", "type", "create_time", "update_time", "name"}));
  EXPECT_EQ(Columns(db_path, "cert"),
            (V{"id", "token", "domains", "acme_directory", "order_expire", "order_status",
               "apply_provider_config", "apply_status", "deploy_provider_config", "deploy_status",
               "create_time", "update_time", "key", "cert", "start_time", "end_time"}));
  EXPECT_EQ(Columns(db_path, "accounts"),
            (V{"id", "private_key", "reg", "email", "Kid", "HmacEncoded", "ca_dir_url",
               "create_time", "update_time"}));

  auto db = Sqlite::NewSqlite(db_path);
  db->table_name = "pragma_journal_mode";
  EXPECT_EQ(ValueText(db->Select().value().at(0)["journal_mode"]), "wal");
  EXPECT_EQ(testing::FileMode(db_path), 0600u);
}

// A database from before the listing index gets it at the next start; its rows stay as they were.
TEST(Schema, ListingIndexIsAddedToAnExistingDatabase) {
  testing::TempDir dir;
  const std::string db_path = (dir.path() / "data.db").string();
  ASSERT_TRUE(CreateSchema(db_path.c_str()).has_value());
  {
    auto db = Sqlite::NewSqlite(db_path);
    db->table_name = "cert";
    ASSERT_TRUE(db->Insert({{"token", std::string("t")},
                            {"domains", std::string("a.test")},
                            {"acme_directory", std::string("d")},
                            {"order_expire", std::string("e")},
                            {"order_status", std::string("s")},
                            {"key", std::string("KEY")}})
                    .has_value());
  }
  ASSERT_EQ(std::system(("sqlite3 " + db_path + " 'DROP INDEX cert_listing'").c_str()), 0);
  ASSERT_TRUE(CreateSchema(db_path.c_str()).has_value());

  using V = std::vector<std::string>;
  EXPECT_EQ(Columns(db_path, "cert"),
            (V{"id", "token", "domains", "acme_directory", "order_expire", "order_status",
               "apply_provider_config", "apply_status", "deploy_provider_config", "deploy_status",
               "create_time", "update_time", "key", "cert", "start_time", "end_time"}));
  auto db = Sqlite::NewSqlite(db_path);
  db->table_name = "pragma_index_info('cert_listing')";
  V indexed;
  auto index_rows = db->Select().value();
  for (auto& row : index_rows) indexed.push_back(ValueText(row["name"]));
  EXPECT_EQ(indexed, (V{"end_time", "id", "token", "domains", "order_expire", "order_status",
                        "apply_status", "deploy_status", "start_time"}));
  db->table_name = "cert";
  auto rows = db->Select().value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(ValueText(rows[0]["key"]), "KEY");
}

TEST(Settings, ReadsTextValuesAndIgnoresEverythingElse) {
  testing::TempDir dir;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::filesystem::create_directory("data");
  EXPECT_EQ(GetSettingIgnoreError("plugin_dir"), "");  // no store at all
  EXPECT_FALSE(std::filesystem::exists("data/settings.db"));

  testing::WriteFile("data/settings.db", "");
  {
    auto db = Sqlite::NewSqlite("data/settings.db");
    db->table_name = "sqlite_master";
    EXPECT_EQ(GetSettingIgnoreError("plugin_dir"), "");  // no table
  }
  ASSERT_EQ(std::system("sqlite3 data/settings.db \"CREATE TABLE settings(key TEXT, value); "
                        "INSERT INTO settings VALUES('plugin_dir','/opt/p'),('n',5);\""),
            0);
  EXPECT_EQ(GetSettingIgnoreError("plugin_dir"), "/opt/p");
  EXPECT_EQ(GetSettingIgnoreError("n"), "");  // not text
  EXPECT_EQ(GetSettingIgnoreError("absent"), "");
  EXPECT_EQ(GetSettingIgnoreError("x' OR '1'='1"), "");
  std::filesystem::current_path(old);
}

}  // namespace
}  // namespace quillon::storage

#include "app/listings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "cert/cert.h"
#include "database_dir.h"
#include "storage/connection_pool.h"

namespace quillon::app {
namespace {

// What `show` prints of a stored configuration: secrets by key name, every header value, and the
// secret query parameters of URLs, masked; the rest as stored.
TEST(MaskConfig, HidesHeaderValuesAndUrlSecrets) {
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {R"([{"headers":"Authorization: Bearer abc\r\nX-Id:7\nbroken line\nX-Empty:\n","provider":"webhook","url":"https://u:pw@hook.test/h?access_token=abc&site=1"}])",
       R"([{"headers":"Authorization: ******\r\nX-Id:******\n******\nX-Empty:\n","provider":"webhook","url":"https://u:******@hook.test/h?access_token=******\u0026site=1"}])"},
      // Headers given as an object or list: every value.
      {R"({"a.test":{"headers":{"X-Sign":"s","n":1,"nested":["v"]},"provider":"webhook"}})",
       R"({"a.test":{"headers":{"X-Sign":"******","n":"******","nested":["******"]},"provider":"webhook"}})"},
      // A URL inside any text value, and the key-name rule as before.
      {R"([{"afterCmd":"curl 'https://h/x?sign=1'","password":"p","provider":"ssh"}])",
       R"([{"afterCmd":"curl 'https://h/x?sign=******'","password":"******","provider":"ssh"}])"},
      {R"([{"headers":"","provider":"webhook","url":"https://hook.test/h"}])",
       R"([{"headers":"","provider":"webhook","url":"https://hook.test/h"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskConfig(c.stored), c.shown) << c.stored;
}

using ::testing::HasSubstr;

std::string QueryPlan(sqlite3* conn, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  const std::string explain = "EXPLAIN QUERY PLAN " + sql;
  if (sqlite3_prepare_v2(conn, explain.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    return sqlite3_errmsg(conn);
  }
  std::string plan;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    plan += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    plan += "\n";
  }
  sqlite3_finalize(stmt);
  return plan;
}

// The rows of table cert hold a key and a certificate chain each, and the listed end time comes
// after them: `list` must find everything it shows in the listing index and never read the rows.
TEST(Listing, ReadsOnlyTheListingIndex) {
  testing::DatabaseDir dir;
  for (const char* token : {"token-b", "token-a"}) {
    storage::Row row{{"domains", std::string("a.test")},
                     {"acme_directory", std::string("https://127.0.0.1/dir")},
                     {"order_expire", std::string("2027-06-30 23:59:59")},
                     {"order_status", std::string("正常")},
                     {"key", std::string(1700, 'k')},
                     {"cert", std::string(3500, 'c')},
                     {"end_time", std::string("2027-03-01 12:00:00 +0000 UTC")}};
    ASSERT_TRUE(cert::SaveCert(token, row).has_value());
  }

  // The listing's builder gets a connection that records the statements it runs.
  const auto file = storage::IdentifyDatabase("data/data.db");
  ASSERT_TRUE(file.has_value());
  while (sqlite3* idle = storage::TakeConnection(*file)) sqlite3_close_v2(idle);
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open_v2("data/data.db", &conn, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  std::vector<std::string> statements;
  sqlite3_trace_v2(
      conn, SQLITE_TRACE_STMT,
      [](unsigned, void* context, void*, void* sql) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(static_cast<char*>(sql));
        return 0;
      },
      &statements);
  storage::ReturnConnection(*file, conn);

  ::testing::internal::CaptureStdout();
  PrintList();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("| token-b |"));

  conn = storage::TakeConnection(*file);
  ASSERT_NE(conn, nullptr);
  sqlite3_trace_v2(conn, 0, nullptr, nullptr);
  std::vector<std::string> selects;
  for (const auto& sql : statements) {
    if (sql.starts_with("SELECT id,")) selects.push_back(sql);
  }
  ASSERT_EQ(selects.size(), 1u) << ::testing::PrintToString(statements);
  EXPECT_EQ(QueryPlan(conn, selects[0]), "SCAN cert USING COVERING INDEX cert_listing\n");
  sqlite3_close_v2(conn);
}

}  // namespace
}  // namespace quillon::app

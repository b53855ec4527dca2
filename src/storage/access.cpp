/*
 * Hands out builders already set to table access and uses one for each store, lookup, delete and
 * purge. Each call opens its own builder, runs a single statement and lets the builder's
 * destructor give up the connection, so no state is shared between calls. Errors from opening or
 * from the statement go back to the caller.
 */
#include "storage/access.h"

#include <string>

#include "core/format.h"
#include "core/time.h"
#include "storage/paths.h"

namespace quillon::storage {

core::Result<Sqlite> GetAccessSqlite() {
  auto db = Sqlite::NewSqlite(kDatabaseFile);
  if (!db) return core::Fail(db.error());
  db->table_name = "access";
  return db;
}

core::Result<int64_t> GetAccessID(std::string_view config, std::string_view type) {
  auto db = GetAccessSqlite();
  if (!db) return core::Fail(db.error());
  const std::string now = core::NowLocalText();
  // The schema declares name not null and gives it no default, so empty text is stored.
  const Row row = {{"name", std::string()},
                   {"type", std::string(type)},
                   {"config", std::string(config)},
                   {"create_time", now},
                   {"update_time", now}};
  return db->Insert(row);
}

core::Result<Row> GetAccess(std::string_view id) {
  auto db = GetAccessSqlite();
  if (!db) return core::Fail(db.error());
  auto rows = db->Where("id = ?", {std::string(id)}).Select();
  if (!rows) return core::Fail(rows.error());
  if (rows->empty()) return core::Fail(core::Sprintf("API授权不存在：%s", id));
  return std::move(rows->front());
}

core::Status DelAccess(std::string_view id) {
  auto db = GetAccessSqlite();
  if (!db) return core::Fail(db.error());
  auto deleted = db->Where("id = ?", {std::string(id)}).Delete();
  if (!deleted) return core::Fail(deleted.error());
  return {};
}

core::Result<int64_t> ClearAccess() {
  auto db = GetAccessSqlite();
  if (!db) return core::Fail(db.error());
  // The new builder has no Where condition, so the statement covers the whole table.
  return db->Delete();
}

}  // namespace quillon::storage

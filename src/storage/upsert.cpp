/*
 * Tries an update first and turns to an insert only when the update reports zero changed rows; an
 * error at either step ends the write and goes back to the caller.
 */
#include "storage/upsert.h"

namespace quillon::storage {

int64_t IntegerOf(const Row& row, const char* column) {
  const auto it = row.find(column);
  if (it == row.end()) return 0;
  const auto* value = std::get_if<int64_t>(&it->second);
  return value != nullptr ? *value : 0;
}

core::Status Upsert(const std::string& db_file, const char* table, std::string_view where,
                    std::vector<SqlValue> params, Row row, const Row& key) {
  auto db = Sqlite::NewSqlite(db_file);
  if (!db) return core::Fail(db.error());
  db->table_name = table;
  auto updated = db->Where(where, std::move(params)).Update(row);
  if (!updated) return core::Fail(updated.error());
  if (*updated > 0) return {};
  // Map insert keeps existing entries, so a column named in both keeps its value from `row`.
  row.insert(key.begin(), key.end());
  if (auto inserted = db->Insert(row); !inserted) return core::Fail(inserted.error());
  return {};
}

}  // namespace quillon::storage

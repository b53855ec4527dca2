// A small statement builder over one SQLite file and one table. Every database access of the
// program goes through it: make a builder, name the table, set the condition and its bound
// values (and optionally an order and a limit), run one operation, close.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "core/time.h"
#include "storage/connection_pool.h"

struct sqlite3;

namespace quillon::storage {

// A column value as the database holds it; blobs are read as text.
using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;
using Row = std::map<std::string, SqlValue>;

// A time bound as text: "2026-03-01 12:00:00 +0000 UTC" (with a fraction only when non-zero).
SqlValue TimeValue(const core::Time& time);

// The value as text: the text itself, a number in decimal, empty for null.
std::string ValueText(const SqlValue& value);

class Sqlite {
 public:
  // Fails with "错误：指定数据库文件不存在" when no file exists at `db_file` (none is created).
  // `prefix` is accepted for callers' sake and not used.
  static core::Result<Sqlite> NewSqlite(std::string db_file, std::string_view prefix = "");

  Sqlite(Sqlite&& other) noexcept;
  Sqlite& operator=(Sqlite&& other) noexcept;
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;
  ~Sqlite();

  core::Status Connect();
  void Close();
  bool closed() const { return conn_ == nullptr; }

  // Sets the condition to " WHERE " + condition with its bound values.
  Sqlite& Where(std::string_view condition, std::vector<SqlValue> params);
  Sqlite& Order(std::string_view field, std::string_view direction);
  Sqlite& Limit(const std::vector<int64_t>& values);
  // Restricts the next Select to these columns (all columns when empty).
  Sqlite& Columns(const std::vector<std::string>& names);
  // Makes the next Select read the table through this index (none when empty). SQLite leaves a
  // covering index unused for a full scan when it judges the table cheaper, not knowing how large
  // the rows are.
  Sqlite& IndexedBy(std::string_view index);

  core::Result<std::vector<Row>> Select();
  // The same rows, each handed to `visit` as it is read instead of all of them kept; `visit` must
  // not use this builder. An error may come after some rows.
  core::Status Select(const std::function<void(Row&)>& visit);
  core::Result<int64_t> Insert(const Row& row);  // the inserted row's id
  core::Result<int64_t> Update(const Row& row);  // rows changed
  core::Result<int64_t> Delete();                // rows deleted
  core::Result<int64_t> Count();

  // Set by the caller before an operation; cleared by every operation.
  std::string table_name;
  std::string opt_where;
  std::vector<SqlValue> opt_param;
  std::string opt_order;
  std::string opt_limit;
  std::string opt_columns;  // "a,b" or empty for all
  std::string opt_indexed;  // " INDEXED BY name" or empty

  const std::string& db_file() const { return db_file_; }
  const std::string& sql() const { return sql_; }

 private:
  explicit Sqlite(std::string db_file) : db_file_(std::move(db_file)) {}
  void ClearOpt();
  core::Status RequireTable() const;

  std::string db_file_;
  std::string sql_;
  sqlite3* conn_ = nullptr;
  std::optional<DatabaseFile> file_;  // set when conn_ goes back to the pool on Close
};

// Fails when the statement's question marks and the bound values differ in number.
core::Status CheckParam(std::string_view sql, std::size_t param_count);

}  // namespace quillon::storage

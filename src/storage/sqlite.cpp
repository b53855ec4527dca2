/*
 * Builds and runs single SQL statements on a connection borrowed from the pool. Where, Order,
 * Limit, Columns and IndexedBy store text fragments; Select, Insert, Update, Delete or Count then
 * assembles the statement, prepares it, binds the values and steps it to the end. The fragments
 * are cleared afterwards, but the table name and the connection stay, so a builder can run several
 * operations on one table. Closing or destroying the builder gives the connection back.
 */
#include "storage/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "core/format.h"
#include "storage/connection_pool.h"

namespace quillon::storage {
namespace {

using core::Fail;
using core::Result;
using core::Status;

// How long a statement waits for another connection's lock before it fails as busy: 60 seconds.
constexpr int kBusyTimeoutMs = 60000;

struct StatementCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

core::Error DriverError(sqlite3* conn) { return core::Error(sqlite3_errmsg(conn)); }

// Compiles the first statement in the text only; anything after it would be ignored, as no tail
// pointer is asked for.
Result<Statement> Prepare(sqlite3* conn, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(conn, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    return Fail(DriverError(conn));
  }
  return Statement(raw);
}

Status Bind(sqlite3* conn, sqlite3_stmt* stmt, const std::vector<SqlValue>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1, the vector from 0.
    const int index = static_cast<int>(i) + 1;
    const int rc = std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            return sqlite3_bind_null(stmt, index);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            return sqlite3_bind_int64(stmt, index, v);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt, index, v);
          } else {
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so the binding does not depend on how
            // long the vector lives.
            return sqlite3_bind_text(stmt, index, v.data(), static_cast<int>(v.size()),
                                     SQLITE_TRANSIENT);
          }
        },
        values[i]);
    if (rc != SQLITE_OK) return Fail(DriverError(conn));
  }
  return {};
}

SqlValue ColumnValue(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(stmt, col));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, col);
    case SQLITE_NULL:
      return std::monostate{};
    default: {
      // Text and blobs alike come back as text.
      const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, col));
      const int size = sqlite3_column_bytes(stmt, col);
      // SQLite returns a null pointer for a zero-length blob, and std::string must not be built
      // from null.
      return std::string(data != nullptr ? data : "", static_cast<std::size_t>(size));
    }
  }
}

// Runs a prepared statement that returns no rows.
Status Execute(sqlite3* conn, sqlite3_stmt* stmt) {
  int rc;
  // Steps past rows a statement might still yield, since the work is finished only at SQLITE_DONE.
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return Fail(DriverError(conn));
  return {};
}

// Clears the builder's options when an operation ends, whatever its outcome.
template <typename F>
struct ScopeExit {
  F f;
  ~ScopeExit() { f(); }
};
template <typename F>
ScopeExit(F) -> ScopeExit<F>;

}  // namespace

SqlValue TimeValue(const core::Time& time) { return time.String(); }

// Integers and doubles are formatted as text and NULL becomes empty text, so a caller that must
// recognize NULL has to look at the value itself.
std::string ValueText(const SqlValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) return core::ToText(*d);
  return "";
}

// SQLite treats an unbound parameter as NULL without complaint, so a wrong count is caught here.
// "token=? AND cert_id<>?" needs 2 values. Every question mark counts, even inside a quoted
// literal, so such text belongs in a parameter.
Status CheckParam(std::string_view sql, std::size_t param_count) {
  const auto marks = static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?'));
  if (marks != param_count) {
    return Fail(
        core::Sprintf("参数数量不匹配，要求绑定%d个参数，实际绑定%d个参数", marks, param_count));
  }
  return {};
}

Result<Sqlite> Sqlite::NewSqlite(std::string db_file, std::string_view /*prefix*/) {
  std::error_code ec;
  if (!std::filesystem::exists(db_file, ec)) return Fail("错误：指定数据库文件不存在");
  Sqlite builder(std::move(db_file));
  if (auto st = builder.Connect(); !st) return Fail(st.error());
  return builder;
}

// Assignment starts with Close, so conn_ must already be null in a new object.
Sqlite::Sqlite(Sqlite&& other) noexcept { *this = std::move(other); }

Sqlite& Sqlite::operator=(Sqlite&& other) noexcept {
  if (this != &other) {
    // Gives up this builder's own connection before the members that identify it are overwritten.
    Close();
    table_name = std::move(other.table_name);
    opt_where = std::move(other.opt_where);
    opt_param = std::move(other.opt_param);
    opt_order = std::move(other.opt_order);
    opt_limit = std::move(other.opt_limit);
    opt_columns = std::move(other.opt_columns);
    opt_indexed = std::move(other.opt_indexed);
    db_file_ = std::move(other.db_file_);
    sql_ = std::move(other.sql_);
    // The source is left without a connection; otherwise both destructors would return the same
    // one to the pool.
    conn_ = std::exchange(other.conn_, nullptr);
    file_ = std::exchange(other.file_, std::nullopt);
  }
  return *this;
}

Sqlite::~Sqlite() { Close(); }

// Prefers an idle pooled connection and opens a new one otherwise. The present connection is
// closed only once its replacement is ready, so a failed open leaves the builder as it was. Pooled
// connections skip the setup below because they had it when first opened.
Status Sqlite::Connect() {
  const auto file = IdentifyDatabase(db_file_);
  if (file) {
    if (sqlite3* idle = TakeConnection(*file)) {
      Close();
      conn_ = idle;
      file_ = file;
      return {};
    }
  }
  sqlite3* conn = nullptr;
  const int rc = sqlite3_open_v2(db_file_.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually supplies a handle even when opening fails. Its message has to be read before
    // the handle is closed, and the handle must be closed all the same.
    core::Error error(conn != nullptr ? sqlite3_errmsg(conn) : sqlite3_errstr(rc));
    sqlite3_close(conn);
    return Fail(std::move(error));
  }
  sqlite3_busy_timeout(conn, kBusyTimeoutMs);
  // Deleted rows (credential records above all) are overwritten, not left in free space where
  // the file and its write-ahead log would keep them.
  sqlite3_exec(conn, "PRAGMA secure_delete=ON", nullptr, nullptr, nullptr);
  Close();
  conn_ = conn;
  // Empty when the file could not be identified; Close then closes the connection instead of
  // pooling it.
  file_ = file;
  return {};
}

// Can be called repeatedly: conn_ is reset to null, so a connection is handed back or closed just
// once.
void Sqlite::Close() {
  if (conn_ == nullptr) return;
  if (file_) {
    ReturnConnection(*file_, conn_);
  } else {
    sqlite3_close_v2(conn_);
  }
  conn_ = nullptr;
  file_.reset();
}

// A second call replaces the first condition and its values. The condition goes into the SQL as
// written, with one question mark for each entry in params.
Sqlite& Sqlite::Where(std::string_view condition, std::vector<SqlValue> params) {
  opt_where = " WHERE " + std::string(condition);
  opt_param = std::move(params);
  return *this;
}

Sqlite& Sqlite::Order(std::string_view field, std::string_view direction) {
  std::string dir(direction);
  std::transform(dir.begin(), dir.end(), dir.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Case does not matter and any other word sorts upwards: "desc" gives DESC, "down" gives ASC.
  // The field is inserted as written, so it must be a column name or expression, not a value.
  if (dir != "ASC" && dir != "DESC") dir = "ASC";
  opt_order = " ORDER BY " + std::string(field) + " " + dir;
  return *this;
}

Sqlite& Sqlite::Limit(const std::vector<int64_t>& values) {
  if (values.empty()) {
    opt_limit.clear();
  } else if (values.size() == 1) {
    opt_limit = " LIMIT " + std::to_string(values[0]);
  } else {
    // With two values the first is the offset: {20, 10} skips 20 rows and returns at most 10.
    // Values after the second are ignored.
    opt_limit = " LIMIT " + std::to_string(values[0]) + "," + std::to_string(values[1]);
  }
  return *this;
}

Sqlite& Sqlite::Columns(const std::vector<std::string>& names) {
  opt_columns.clear();
  // An empty list leaves opt_columns empty, which Select reads as all columns.
  for (const auto& name : names) opt_columns += (opt_columns.empty() ? "" : ",") + name;
  return *this;
}

Sqlite& Sqlite::IndexedBy(std::string_view index) {
  opt_indexed = index.empty() ? "" : " INDEXED BY " + std::string(index);
  // INDEXED BY makes preparation fail when the index is missing or cannot be used, instead of
  // silently falling back to another plan.
  return *this;
}

void Sqlite::ClearOpt() {
  opt_columns.clear();
  opt_indexed.clear();
  opt_where.clear();
  opt_order.clear();
  opt_limit.clear();
  opt_param.clear();
  sql_.clear();
}

Status Sqlite::RequireTable() const {
  if (table_name.empty()) return Fail("错误：未指定要操作的表名");
  if (conn_ == nullptr) return Fail("sql: database is closed");
  return {};
}

Result<std::vector<Row>> Sqlite::Select() {
  std::vector<Row> rows;
  // The visitor may take the row's contents, as Select builds a new row at each step.
  auto st = Select([&](Row& row) { rows.push_back(std::move(row)); });
  if (!st) return Fail(st.error());
  return rows;
}

// Hands rows over one at a time, so a large result need not be held in memory.
Status Sqlite::Select(const std::function<void(Row&)>& visit) {
  if (auto st = RequireTable(); !st) return Fail(st.error());
  // SQL fixes the order of the clauses, whatever order the builder methods were called in. Each
  // fragment brings its own leading space: Order("command", "asc") on run_outcome gives "SELECT *
  // FROM run_outcome ORDER BY command ASC".
  sql_ = "SELECT " + (opt_columns.empty() ? std::string("*") : opt_columns) + " FROM " +
         table_name + opt_indexed + opt_where + opt_order + opt_limit;
  // Set up before the first check that can fail, so each return below leaves the builder cleared
  // for its next operation.
  ScopeExit clear{[this] { ClearOpt(); }};
  if (auto st = CheckParam(sql_, opt_param.size()); !st) return Fail(st.error());
  auto stmt = Prepare(conn_, sql_);
  if (!stmt) return Fail(stmt.error());
  if (auto st = Bind(conn_, stmt->get(), opt_param); !st) return Fail(st.error());

  const int columns = sqlite3_column_count(stmt->get());
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(columns));
  // Names are copied once before stepping, because SQLite's own pointers need not stay valid while
  // the statement runs.
  for (int c = 0; c < columns; ++c) names.emplace_back(sqlite3_column_name(stmt->get(), c));

  int rc;
  while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
    Row row;
    for (int c = 0; c < columns; ++c) {
      row.emplace_hint(row.end(), names[static_cast<std::size_t>(c)], ColumnValue(stmt->get(), c));
    }
    // Runs before the outcome is known: if a later step fails, the visitor has already seen the
    // earlier rows.
    visit(row);
  }
  if (rc != SQLITE_DONE) return Fail(DriverError(conn_));
  return {};
}

Result<int64_t> Sqlite::Insert(const Row& row) {
  if (auto st = RequireTable(); !st) return Fail(st.error());
  std::string names;
  std::string marks;
  std::vector<SqlValue> values;
  // One pass builds names, marks and values, which keeps them in step: two columns a and b give
  // "(a,b) VALUES (?,?)". An empty row yields invalid SQL and fails in Prepare.
  for (const auto& [name, value] : row) {
    names += (names.empty() ? "" : ",") + name;
    marks += marks.empty() ? "?" : ",?";
    values.push_back(value);
  }
  sql_ = "INSERT INTO " + table_name + " (" + names + ") VALUES (" + marks + ")";
  ScopeExit clear{[this] { ClearOpt(); }};
  auto stmt = Prepare(conn_, sql_);
  if (!stmt) return Fail(stmt.error());
  if (auto st = Bind(conn_, stmt->get(), values); !st) return Fail(st.error());
  if (auto st = Execute(conn_, stmt->get()); !st) return Fail(st.error());
  // The last row id belongs to the connection, which this builder does not share while it holds
  // it, so no other builder's insert can come between.
  return static_cast<int64_t>(sqlite3_last_insert_rowid(conn_));
}

Result<int64_t> Sqlite::Update(const Row& row) {
  if (auto st = RequireTable(); !st) return Fail(st.error());
  std::string sets;
  std::vector<SqlValue> values;
  for (const auto& [name, value] : row) {
    sets += (sets.empty() ? "" : ",") + name + "=?";
    values.push_back(value);
  }
  // Without a Where condition every row of the table is updated; order and limit are not used.
  sql_ = "UPDATE " + table_name + " SET " + sets + opt_where;
  ScopeExit clear{[this] { ClearOpt(); }};
  // Values bind in the order of their marks, SET before WHERE: for "SET failures=? WHERE
  // command=?" the failures come first, then the command.
  values.insert(values.end(), opt_param.begin(), opt_param.end());
  auto stmt = Prepare(conn_, sql_);
  if (!stmt) return Fail(stmt.error());
  if (auto st = CheckParam(sql_, values.size()); !st) return Fail(st.error());
  if (auto st = Bind(conn_, stmt->get(), values); !st) return Fail(st.error());
  if (auto st = Execute(conn_, stmt->get()); !st) return Fail(st.error());
  // Counts the rows matched, including those that already held the new values.
  return static_cast<int64_t>(sqlite3_changes64(conn_));
}

Result<int64_t> Sqlite::Delete() {
  if (auto st = RequireTable(); !st) return Fail(st.error());
  // Only the condition applies here; order and limit are left out. With no condition the table is
  // emptied, which ClearAccess relies on.
  sql_ = "DELETE FROM " + table_name + opt_where;
  ScopeExit clear{[this] { ClearOpt(); }};
  if (auto st = CheckParam(sql_, opt_param.size()); !st) return Fail(st.error());
  auto stmt = Prepare(conn_, sql_);
  if (!stmt) return Fail(stmt.error());
  if (auto st = Bind(conn_, stmt->get(), opt_param); !st) return Fail(st.error());
  if (auto st = Execute(conn_, stmt->get()); !st) return Fail(st.error());
  return static_cast<int64_t>(sqlite3_changes64(conn_));
}

Result<int64_t> Sqlite::Count() {
  if (auto st = RequireTable(); !st) return Fail(st.error());
  // Columns, order and limit are ignored, so the count covers all rows that match the condition.
  sql_ = "SELECT COUNT(*) FROM " + table_name + opt_where;
  ScopeExit clear{[this] { ClearOpt(); }};
  if (auto st = CheckParam(sql_, opt_param.size()); !st) return Fail(st.error());
  auto stmt = Prepare(conn_, sql_);
  if (!stmt) return Fail(stmt.error());
  if (auto st = Bind(conn_, stmt->get(), opt_param); !st) return Fail(st.error());
  int64_t count = 0;
  int rc;
  // COUNT(*) without grouping yields exactly one row, with 0 when nothing matches; the loop then
  // steps on to SQLITE_DONE so that a late error is noticed.
  while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW)
    count = sqlite3_column_int64(stmt->get(), 0);
  if (rc != SQLITE_DONE) return Fail(DriverError(conn_));
  return count;
}

}  // namespace quillon::storage

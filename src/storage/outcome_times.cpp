#include "storage/outcome_times.h"

#include <chrono>

#include "storage/paths.h"
#include "storage/sqlite.h"

namespace quillon::storage {
namespace {

core::Result<Sqlite> Open(const char* table) {
  auto db = Sqlite::NewSqlite(kDatabaseFile);
  if (!db) return core::Fail(db.error());
  db->table_name = table;
  return db;
}

// Updates the row that `where` finds, or inserts `row` plus `key` when there is none.
core::Status Upsert(const char* table, std::string_view where, std::vector<SqlValue> params,
                    Row row, const Row& key) {
  auto db = Open(table);
  if (!db) return core::Fail(db.error());
  auto updated = db->Where(where, std::move(params)).Update(row);
  if (!updated) return core::Fail(updated.error());
  if (*updated > 0) return {};
  row.insert(key.begin(), key.end());
  if (auto inserted = db->Insert(row); !inserted) return core::Fail(inserted.error());
  return {};
}

int64_t IntegerOf(const Row& row, const char* column) {
  const auto it = row.find(column);
  if (it == row.end()) return 0;
  const auto* value = std::get_if<int64_t>(&it->second);
  return value != nullptr ? *value : 0;
}

}  // namespace

int64_t NowUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

core::Status NoteOutcomeTime(std::string_view token, std::string_view step, int64_t at) {
  return Upsert("outcome_time", "token=? AND step=?", {std::string(token), std::string(step)},
                {{"time", at}}, {{"token", std::string(token)}, {"step", std::string(step)}});
}

core::Result<OutcomeTimes> LoadOutcomeTimes() {
  auto db = Open("outcome_time");
  if (!db) return core::Fail(db.error());
  OutcomeTimes times;
  auto read = db->Select([&](Row& row) {
    times[{ValueText(row["token"]), ValueText(row["step"])}] = IntegerOf(row, "time");
  });
  if (!read) return core::Fail(read.error());
  return times;
}

core::Status NoteRun(std::string_view command, int64_t failures, int64_t at) {
  Row row{{"failures", failures}};
  if (failures == 0) row["last_success"] = at;
  return Upsert("run_outcome", "command=?", {std::string(command)}, std::move(row),
                {{"command", std::string(command)}});
}

core::Result<std::vector<RunOutcome>> LoadRunOutcomes() {
  auto db = Open("run_outcome");
  if (!db) return core::Fail(db.error());
  std::vector<RunOutcome> runs;
  auto read = db->Order("command", "asc").Select([&](Row& row) {
    RunOutcome run{.command = ValueText(row["command"]), .failures = IntegerOf(row, "failures")};
    if (std::holds_alternative<int64_t>(row["last_success"])) {
      run.last_success = IntegerOf(row, "last_success");
    }
    runs.push_back(std::move(run));
  });
  if (!read) return core::Fail(read.error());
  return runs;
}

}  // namespace quillon::storage

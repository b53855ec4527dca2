/*
 * Stores and reads back the times of order outcomes and the result of each command's last run.
 * Writes go through Upsert with the key columns passed apart from the changing ones; reads stream
 * rows through a visitor straight into the returned container. A failed read returns the error and
 * drops what was gathered.
 */
#include "storage/outcome_times.h"

#include <chrono>

#include "storage/paths.h"
#include "storage/sqlite.h"
#include "storage/upsert.h"

namespace quillon::storage {
namespace {

core::Result<Sqlite> Open(const char* table) {
  auto db = Sqlite::NewSqlite(kDatabaseFile);
  if (!db) return core::Fail(db.error());
  db->table_name = table;
  return db;
}

}  // namespace

int64_t NowUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

core::Status NoteOutcomeTime(std::string_view token, std::string_view step, int64_t at) {
  return Upsert(kDatabaseFile, "outcome_time", "token=? AND step=?",
                {std::string(token), std::string(step)}, {{"time", at}},
                {{"token", std::string(token)}, {"step", std::string(step)}});
}

core::Result<OutcomeTimes> LoadOutcomeTimes() {
  auto db = Open("outcome_time");
  if (!db) return core::Fail(db.error());
  OutcomeTimes times;
  auto read = db->Select([&](Row& row) {
    // Token and step form the table's primary key, so no row overwrites another's entry.
    times[{ValueText(row["token"]), ValueText(row["step"])}] = IntegerOf(row, "time");
  });
  if (!read) return core::Fail(read.error());
  return times;
}

core::Status NoteRun(std::string_view command, int64_t failures, int64_t at) {
  Row row{{"failures", failures}};
  // The column is named only on success. After a success at 100, a run with 2 failures at 200
  // passes just failures=2, and last_success stays 100.
  if (failures == 0) row["last_success"] = at;
  return Upsert(kDatabaseFile, "run_outcome", "command=?", {std::string(command)}, std::move(row),
                {{"command", std::string(command)}});
}

core::Result<std::vector<RunOutcome>> LoadRunOutcomes() {
  auto db = Open("run_outcome");
  if (!db) return core::Fail(db.error());
  std::vector<RunOutcome> runs;
  auto read = db->Order("command", "asc").Select([&](Row& row) {
    RunOutcome run{.command = ValueText(row["command"]), .failures = IntegerOf(row, "failures")};
    // NULL comes back as a value that is not an integer; the optional then stays empty, which
    // tells a command that never succeeded from one with a time of 0.
    if (std::holds_alternative<int64_t>(row["last_success"])) {
      run.last_success = IntegerOf(row, "last_success");
    }
    runs.push_back(std::move(run));
  });
  if (!read) return core::Fail(read.error());
  return runs;
}

}  // namespace quillon::storage

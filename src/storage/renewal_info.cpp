/*
 * Loads, saves and drops the renewal window kept for each certificate. Rows are found by
 * certificate identifier, while the order's token groups them for removal once another certificate
 * takes over. The column names here must match those in the schema, and loading and saving must
 * agree on them.
 */
#include "storage/renewal_info.h"

#include "storage/paths.h"
#include "storage/sqlite.h"
#include "storage/upsert.h"

namespace quillon::storage {
namespace {

constexpr char kTable[] = "renewal_info";

core::Result<Sqlite> Open() {
  auto db = Sqlite::NewSqlite(kDatabaseFile);
  if (!db) return core::Fail(db.error());
  db->table_name = kTable;
  return db;
}

}  // namespace

core::Result<std::optional<RenewalWindowRow>> LoadRenewalWindow(std::string_view cert_id) {
  auto db = Open();
  if (!db) return core::Fail(db.error());
  auto rows = db->Where("cert_id=?", {std::string(cert_id)}).Select();
  if (!rows) return core::Fail(rows.error());
  // No row is a success with an empty optional, so callers can tell an unknown certificate from a
  // failed query.
  if (rows->empty()) return std::optional<RenewalWindowRow>();
  Row& row = rows->front();
  return RenewalWindowRow{.cert_id = ValueText(row["cert_id"]),
                          .token = ValueText(row["token"]),
                          .window_start = IntegerOf(row, "window_start"),
                          .window_end = IntegerOf(row, "window_end"),
                          .chosen = IntegerOf(row, "chosen_time"),
                          .next_look = IntegerOf(row, "next_look"),
                          .explanation_url = ValueText(row["explanation_url"])};
}

core::Status SaveRenewalWindow(const RenewalWindowRow& row) {
  // The identifier serves as the search condition and again as the key column of a new row; the
  // middle list holds the values that change.
  return Upsert(kDatabaseFile, kTable, "cert_id=?", {row.cert_id},
                {{"token", row.token},
                 {"window_start", row.window_start},
                 {"window_end", row.window_end},
                 {"chosen_time", row.chosen},
                 {"next_look", row.next_look},
                 {"explanation_url", row.explanation_url}},
                {{"cert_id", row.cert_id}});
}

core::Status DropRenewalWindows(std::string_view token, std::string_view kept_cert_id) {
  auto db = Open();
  if (!db) return core::Fail(db.error());
  // With rows A and B under one token, keeping B deletes A alone. An empty kept identifier differs
  // from every non-empty cert_id, so all the order's rows go. Deleting nothing is also a success.
  auto deleted =
      db->Where("token=? AND cert_id<>?", {std::string(token), std::string(kept_cert_id)}).Delete();
  if (!deleted) return core::Fail(deleted.error());
  return {};
}

}  // namespace quillon::storage

#include "storage/schema.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/format.h"
#include "storage/paths.h"

namespace quillon::storage {
namespace {

constexpr int kBusyTimeoutMs = 60000;

// The rows of table cert are a few kilobytes each, mostly key and certificate chain, and the
// listed columns start_time and end_time come after them: reading those from the table means
// walking every row's overflow pages. The listing reads this index instead, which holds exactly the
// listed columns in listing order (end_time, ties by id).
// outcome_time and run_outcome keep what the metrics file reports across runs
// (storage/outcome_times.h); renewal_info what the authorities said about renewing each stored
// certificate (storage/renewal_info.h).
constexpr char kSchema[] = R"sql(
PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS access (
  id integer not null primary key autoincrement,
  config TEXT not null,
  type TEXT not null,
  create_time TEXT null,
  update_time TEXT null,
  name TEXT not null
);
CREATE TABLE IF NOT EXISTS cert (
  id integer not null primary key autoincrement,
  token TEXT not null unique,
  domains TEXT not null,
  acme_directory TEXT not null,
  order_expire TEXT not null,
  order_status TEXT not null,
  apply_provider_config TEXT default '',
  apply_status TEXT default '',
  deploy_provider_config TEXT default '',
  deploy_status TEXT default '',
  create_time TEXT null,
  update_time TEXT null,
  key TEXT default '',
  cert TEXT default '',
  start_time TEXT default '',
  end_time TEXT default ''
);
CREATE INDEX IF NOT EXISTS cert_listing ON cert (
  end_time, id, token, domains, order_expire, order_status, apply_status, deploy_status, start_time
);
CREATE TABLE IF NOT EXISTS accounts (
  id integer not null primary key autoincrement,
  private_key TEXT default '',
  reg TEXT default '',
  email TEXT not null,
  Kid TEXT default '',
  HmacEncoded TEXT default '',
  ca_dir_url TEXT default '',
  create_time TEXT null,
  update_time TEXT null
);
CREATE TABLE IF NOT EXISTS outcome_time (
  token TEXT not null,
  step TEXT not null,
  time integer not null,
  primary key (token, step)
);
CREATE TABLE IF NOT EXISTS run_outcome (
  command TEXT not null primary key,
  failures integer not null,
  last_success integer null
);
CREATE TABLE IF NOT EXISTS renewal_info (
  cert_id TEXT not null primary key,
  token TEXT not null,
  window_start integer not null,
  window_end integer not null,
  chosen_time integer not null,
  next_look integer not null,
  explanation_url TEXT default ''
);
)sql";

core::Error StartupError(const char* what, const std::string& cause) {
  return core::Error(core::Sprintf("%s: %s", what, cause));
}

}  // namespace

core::Status CreateSchema(const char* db_path) {
  // The database holds private keys and credentials: create it readable by its owner only.
  // SQLite gives its -wal and -shm files the same permissions.
  const int fd = ::open(db_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return core::Fail(std::strerror(errno));
  ::close(fd);

  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db_path, &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::string message = conn != nullptr ? sqlite3_errmsg(conn) : "cannot open database";
    sqlite3_close(conn);
    return core::Fail(message);
  }
  // An existing database gets the listing index at its first start after an upgrade, which
  // writes: wait for another run that holds the write lock as every other access does.
  sqlite3_busy_timeout(conn, kBusyTimeoutMs);
  char* error = nullptr;
  const int rc = sqlite3_exec(conn, kSchema, nullptr, nullptr, &error);
  std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(conn);
  if (rc != SQLITE_OK) return core::Fail(message);
  return {};
}

core::Status PrepareDatabase() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return core::Fail(StartupError("获取可执行文件路径失败", ec.message()));
  fs::current_path(exe.parent_path(), ec);
  if (ec) return core::Fail(StartupError("切换目录失败", ec.message()));

  if (!fs::is_directory(kDataDir, ec)) {
    fs::create_directories(kDataDir, ec);
    if (!ec) fs::permissions(kDataDir, fs::perms::owner_all, ec);
    if (ec) return core::Fail(StartupError("创建目录失败", ec.message()));
  }
  const fs::path db = fs::absolute(kDatabaseFile, ec);
  if (ec) return core::Fail(StartupError("创建目录失败", ec.message()));
  if (auto st = CreateSchema(db.c_str()); !st) {
    return core::Fail(StartupError("创建目录失败", st.error().Message()));
  }
  return {};
}

}  // namespace quillon::storage

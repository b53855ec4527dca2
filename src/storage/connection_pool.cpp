/*
 * Keeps idle SQLite connections in one process-wide list, guarded by a mutex. A builder takes a
 * connection out of the list, has it to itself while it works and hands it back afterwards, so a
 * connection is never both listed and in use.
 */
#include "storage/connection_pool.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

namespace quillon::storage {
namespace {

// More than the builders one operation holds open at once; the rest are closed.
constexpr std::size_t kIdlePerFile = 4;

// True when the file the connection has open is no longer the one at its path.
bool HasMoved(sqlite3* conn) {
  // A failed query counts as moved: the connection is then closed rather than reused on a doubtful
  // file.
  int moved = 0;
  return sqlite3_file_control(conn, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK ||
         moved != 0;
}

class ConnectionPool {
 public:
  ~ConnectionPool() {
    for (auto& [file, conn] : idle_) sqlite3_close_v2(conn);
  }

  sqlite3* Take(const DatabaseFile& file) {
    std::unique_lock lock(mutex_);
    while (true) {
      // Searching from the back finds the most recently returned connection first.
      const auto it = std::find_if(idle_.rbegin(), idle_.rend(),
                                   [&](const auto& entry) { return entry.first == file; });
      if (it == idle_.rend()) return nullptr;
      sqlite3* conn = it->second;
      // base() of a reverse iterator points one element further on, hence the std::next: for the
      // last of 3 entries it.base() is index 3, std::next(it).base() is index 2.
      idle_.erase(std::next(it).base());
      if (!HasMoved(conn)) return conn;
      sqlite3_close_v2(conn);
    }
  }

  void Return(const DatabaseFile& file, sqlite3* conn) {
    {
      std::lock_guard lock(mutex_);
      const auto kept = std::count_if(idle_.begin(), idle_.end(),
                                      [&](const auto& entry) { return entry.first == file; });
      if (static_cast<std::size_t>(kept) < kIdlePerFile) {
        idle_.emplace_back(file, conn);
        return;
      }
    }
    // Closed after the lock is released, since closing may checkpoint the log and would hold up
    // other threads.
    sqlite3_close_v2(conn);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<DatabaseFile, sqlite3*>> idle_;
};

ConnectionPool& Pool() {
  static ConnectionPool pool;
  return pool;
}

}  // namespace

std::optional<DatabaseFile> IdentifyDatabase(const std::string& path) {
  std::error_code ec;
  // Normalizing works on the text alone, so a symbolic link and its target count as two files.
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec || !std::filesystem::exists(absolute, ec)) return std::nullopt;
  return DatabaseFile{absolute.lexically_normal().string()};
}

sqlite3* TakeConnection(const DatabaseFile& file) { return Pool().Take(file); }

void ReturnConnection(const DatabaseFile& file, sqlite3* conn) { Pool().Return(file, conn); }

}  // namespace quillon::storage

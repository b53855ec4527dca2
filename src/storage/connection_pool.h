// SQLite connections kept open for the whole process and handed from one statement builder to the
// next. Opening a connection parses the schema, and closing the last one on a file checkpoints
// the write-ahead log, syncs the disk and deletes the log: a renewal pass touches the database a
// few times per record, and paid that every time (most of its run time).
#pragma once

#include <optional>
#include <string>

struct sqlite3;

namespace quillon::storage {

// A database file by its absolute path: a relative name means another file from another
// directory.
struct DatabaseFile {
  std::string path;
  bool operator==(const DatabaseFile&) const = default;
};

// The file at `path`, if it exists.
std::optional<DatabaseFile> IdentifyDatabase(const std::string& path);

// An idle connection to `file`, or nullptr when there is none. A connection whose file was
// deleted, replaced or renamed since it was opened is closed instead of handed out.
sqlite3* TakeConnection(const DatabaseFile& file);

// Keeps `conn` for the next builder on `file` (a few per file; beyond that it is closed). Every
// kept connection is closed when the process exits.
void ReturnConnection(const DatabaseFile& file, sqlite3* conn);

}  // namespace quillon::storage

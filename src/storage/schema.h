// Start-up: the working directory next to the executable and the main database with its tables.
#pragma once

#include "core/result.h"

namespace quillon::storage {

// The index on table cert that holds exactly the columns the record listing shows, in the listing's
// order (end_time, then id).
inline constexpr char kCertListingIndex[] = "cert_listing";

// Changes into the executable's directory, creates data/ (0700) and data/data.db (0600, WAL) with
// the tables access, cert, accounts, outcome_time and run_outcome when missing. The error text is
// the one start-up prints before it ends the program with status 1.
core::Status PrepareDatabase();

// Creates the tables and the listing index in the database at `db_path` (made 0600 when new) when
// missing; changes nothing that exists.
core::Status CreateSchema(const char* db_path);

}  // namespace quillon::storage

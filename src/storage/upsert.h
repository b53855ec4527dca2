// Small writes shared by the tables kept beside cert: an update-or-insert, an integer column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/sqlite.h"

namespace quillon::storage {

// The integer in `column` of `row`; 0 when it is missing or not an integer.
int64_t IntegerOf(const Row& row, const char* column);

// On `table` of `db_file`: updates the rows that `where` finds with `row`, or inserts `row` plus
// `key` when there is none.
core::Status Upsert(const std::string& db_file, const char* table, std::string_view where,
                    std::vector<SqlValue> params, Row row, const Row& key);

}  // namespace quillon::storage

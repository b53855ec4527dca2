// Credential records: table access of data/data.db hands one deployment target's settings,
// secrets included, from the orchestration to the target by id. A record lives only for the
// duration of one target's deployment.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "storage/sqlite.h"

namespace quillon::storage {

// A builder on data/data.db with table access.
core::Result<Sqlite> GetAccessSqlite();

// Stores `config` (the target's JSON text) under the target key `type`; returns the new id.
core::Result<int64_t> GetAccessID(std::string_view config, std::string_view type);

// The record with this id (compared numerically by the database); "API授权不存在：<id>" when none.
core::Result<Row> GetAccess(std::string_view id);

// Deletes the record; an id that does not exist is no error.
core::Status DelAccess(std::string_view id);

// Deletes every record and returns how many there were: those a killed run left behind, when
// no other run can be using the table.
core::Result<int64_t> ClearAccess();

}  // namespace quillon::storage

// A record's columns in the forms that machines read: domains as a list, and the stored time
// texts as Unix seconds and RFC 3339.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "storage/sqlite.h"

namespace quillon::app {

// A column of a row read by the listing: its text (empty when missing or not text) or its integer
// (0 when missing or not an integer).
std::string_view RowText(const storage::Row& row, const char* column);
int64_t RowInteger(const storage::Row& row, const char* column);

// The comma-separated domains of a record as a JSON array of texts, empty items left out.
core::Json DomainList(std::string_view domains);

// A validity time as stored, "2026-03-01 12:00:00 +0000 UTC" (a fraction after the seconds and
// any numeric offset accepted), as Unix seconds; nullopt for the empty text or another form.
std::optional<int64_t> ValiditySeconds(std::string_view stored);

// An order expiry as stored, "2026-03-01 12:00:00" in China Standard Time, as Unix seconds.
std::optional<int64_t> OrderExpireSeconds(std::string_view stored);

// "2026-03-01T12:00:00Z".
std::string Rfc3339Utc(int64_t unix_seconds);

// Whole days from `now` until `end`, rounded down: 0 in the last day, negative once ended.
int64_t DaysLeft(int64_t end, int64_t now);

}  // namespace quillon::app

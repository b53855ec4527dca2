/*
 * Reads typed values out of database rows and converts fixed-layout time texts to Unix seconds and
 * back. Both time parsers build on WallClockSeconds, which counts the written clock as if it were
 * UTC. ValiditySeconds then applies the offset found in the text, while OrderExpireSeconds asks
 * the time zone database. Text that does not fit the layout gives nullopt, so callers must be
 * ready for a missing time.
 */
#include "app/record_fields.h"

#include <date/tz.h>

#include <charconv>
#include <chrono>
#include <cstdio>

#include "core/time.h"

namespace quillon::app {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// The decimal number of exactly `width` digits at `pos`.
std::optional<int> Digits(std::string_view text, std::size_t pos, std::size_t width) {
  // Checked before any character is read, so callers may pass positions beyond the end of a short
  // text.
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "YYYY-MM-DD HH:MM:SS" at the start of `text` as seconds since the epoch of its own wall clock.
std::optional<int64_t> WallClockSeconds(std::string_view text) {
  const auto year = Digits(text, 0, 4);
  const auto month = Digits(text, 5, 2);
  const auto day = Digits(text, 8, 2);
  const auto hour = Digits(text, 11, 2);
  const auto minute = Digits(text, 14, 2);
  const auto second = Digits(text, 17, 2);
  // The digit tests come first: once the seconds at 17 and 18 were found, the text has at least 19
  // characters and the separators can be indexed. Second 60 is let through for leap seconds and
  // counts as the first second of the next minute.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      text[10] != ' ' || text[13] != ':' || text[16] != ':' || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Refuses days that the calendar lacks, such as 2026-02-30.
  if (!date.ok()) return std::nullopt;
  const int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // For example, 1970-01-02 00:00:01 is 1 * 86400 + 1 = 86401.
  return days * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace

// The view points into `row` and must not outlive it or a change to that column.
std::string_view RowText(const storage::Row& row, const char* column) {
  const auto it = row.find(column);
  if (it == row.end()) return {};
  const auto* text = std::get_if<std::string>(&it->second);
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

int64_t RowInteger(const storage::Row& row, const char* column) {
  const auto it = row.find(column);
  if (it == row.end()) return 0;
  const auto* value = std::get_if<int64_t>(&it->second);
  return value != nullptr ? *value : 0;
}

core::Json DomainList(std::string_view domains) {
  core::Json list = core::Json::array();
  while (!domains.empty()) {
    const auto comma = domains.find(',');
    const auto domain = domains.substr(0, comma);
    if (!domain.empty()) list.push_back(std::string(domain));
    // The last item must leave the loop here: npos + 1 wraps to 0, so nothing would be removed and
    // the loop would not end.
    if (comma == std::string_view::npos) break;
    domains.remove_prefix(comma + 1);
  }
  return list;
}

std::optional<int64_t> ValiditySeconds(std::string_view stored) {
  auto wall = WallClockSeconds(stored);
  if (!wall) return std::nullopt;
  // 19 is the length of "YYYY-MM-DD HH:MM:SS", which WallClockSeconds has just matched.
  std::size_t pos = 19;
  if (pos < stored.size() && stored[pos] == '.') {
    ++pos;
    while (pos < stored.size() && stored[pos] >= '0' && stored[pos] <= '9') ++pos;
  }
  // " +0000" (then the zone's name), or nothing at all for a time written without its zone.
  if (pos == stored.size()) return wall;
  // Digits checks its own range, so it can run before the sign is known to exist. Whatever follows
  // the four digits is not examined.
  const auto offset = Digits(stored, pos + 2, 4);
  if (stored[pos] != ' ' || pos + 1 >= stored.size() ||
      (stored[pos + 1] != '+' && stored[pos + 1] != '-') || !offset) {
    return std::nullopt;
  }
  // "+0530" reads as 530: 5 * 3600 + 30 * 60 = 19800 seconds. A zone ahead of UTC reaches a clock
  // time sooner, hence the subtraction for '+'.
  const int64_t offset_seconds = (*offset / 100) * 3600 + (*offset % 100) * 60;
  return stored[pos + 1] == '+' ? *wall - offset_seconds : *wall + offset_seconds;
}

std::optional<int64_t> OrderExpireSeconds(std::string_view stored) {
  // Loaded on the first call and kept; if that load fails, every later call returns nullopt as
  // well.
  static const auto zone = core::LoadLocation("Asia/Shanghai");
  const auto wall = stored.size() == 19 ? WallClockSeconds(stored) : std::nullopt;
  if (!wall || !zone) return std::nullopt;
  try {
    const auto local = date::local_seconds(std::chrono::seconds(*wall));
    // With `earliest`, a clock time that occurs twice at a zone change takes the first instant;
    // without a choice, to_sys throws for repeated or skipped times.
    return (*zone)->to_sys(local, date::choose::earliest).time_since_epoch().count();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string Rfc3339Utc(int64_t unix_seconds) {
  const std::chrono::sys_seconds at{std::chrono::seconds(unix_seconds)};
  // floor rounds towards the past, so the time of day stays non-negative even before 1970.
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{at - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

int64_t DaysLeft(int64_t end, int64_t now) {
  const int64_t left = end - now;
  // Plain division rounds towards zero and would report 0 for a time just passed. With 86399
  // seconds left the result is 0; 1 second past gives -1, and 86401 seconds past gives -2.
  return left >= 0 ? left / kSecondsPerDay : -((-left + kSecondsPerDay - 1) / kSecondsPerDay);
}

}  // namespace quillon::app

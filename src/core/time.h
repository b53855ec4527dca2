// Instants with a zone, printed the way the program's texts and tables show them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"

namespace date {
class time_zone;
}

namespace quillon::core {

using SysNanos = std::chrono::sys_time<std::chrono::nanoseconds>;
using Duration = std::chrono::nanoseconds;

class Time {
 public:
  Time() = default;
  static Time Now();  // in the local zone
  static Time Local(SysNanos at) { return Time(at, Kind::kLocal, nullptr); }
  static Time Utc(SysNanos at) { return Time(at, Kind::kUtc, nullptr); }
  static Time In(SysNanos at, const date::time_zone* zone) { return Time(at, Kind::kNamed, zone); }

  SysNanos Sys() const { return at_; }
  Time ToUtc() const { return Utc(at_); }
  Time ToLocal() const { return Local(at_); }

  // "2026-03-01 12:00:00 +0000 UTC": date, time (with a fraction only when it is not zero),
  // numeric offset and zone abbreviation.
  std::string String() const;
  // "2026-03-01 12:00:00" in this time's zone.
  std::string DateTime() const;

  auto operator<=>(const Time& other) const { return at_ <=> other.at_; }
  bool operator==(const Time& other) const { return at_ == other.at_; }

 private:
  enum class Kind { kUtc, kLocal, kNamed };
  Time(SysNanos at, Kind kind, const date::time_zone* zone) : at_(at), kind_(kind), zone_(zone) {}
  struct ZoneInfo {
    long offset_seconds;
    std::string abbreviation;
  };
  ZoneInfo Zone() const;

  SysNanos at_{};
  Kind kind_ = Kind::kUtc;
  const date::time_zone* zone_ = nullptr;
};

// The current local time as "YYYY-MM-DD HH:MM:SS", the form of log lines and row times.
std::string NowLocalText();

// A zone of the time-zone database, for example "Asia/Shanghai".
Result<const date::time_zone*> LoadLocation(std::string_view name);

// Parses "YYYY-MM-DD HH:MM:SS" as a wall-clock time in `zone`.
Result<Time> ParseDateTimeIn(std::string_view text, const date::time_zone* zone);

// Compact hours, minutes and seconds: "1m0s", "2s", "1.5s", "300ms", "0s".
std::string FormatDuration(Duration d);

}  // namespace quillon::core

/*
 * Turns instants into text and text into instants. A Time holds nanoseconds since 1970 plus the
 * kind of zone to show them in; Zone() finds the offset in force at that instant, and the printing
 * methods add it before splitting the sum into calendar fields. Parsing runs the other way, from
 * wall-clock text and a zone to an instant. FormatDuration stands apart and shares only the
 * printing of fractions.
 */
#include "core/time.h"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <cstdint>
#include <ctime>
#include <exception>
#include <sstream>

namespace quillon::core {
namespace {

// `wall` is already shifted by the zone offset, so splitting it like UTC gives the local fields.
// Flooring keeps the time of day non-negative before 1970: second -1 is 1969-12-31 23:59:59.
std::string CivilText(std::chrono::sys_seconds wall) {
  const auto day = std::chrono::floor<std::chrono::days>(wall);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss hms{wall - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// Trailing zeros of a nanosecond fraction dropped: 500000000 -> ".5"; 0 -> "".
std::string FractionText(int64_t nanos) {
  if (nanos == 0) return "";
  // Nine digits keep the leading zeros: 1500000 becomes "001500000", then ".0015".
  std::string digits = fmt::format("{:09}", nanos);
  while (digits.back() == '0') digits.pop_back();
  return "." + digits;
}

}  // namespace

Time Time::Now() {
  return Local(std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now()));
}

Time::ZoneInfo Time::Zone() const {
  switch (kind_) {
    case Kind::kUtc:
      return {0, "UTC"};
    case Kind::kNamed: {
      const auto info = zone_->get_info(std::chrono::floor<std::chrono::seconds>(at_));
      return {static_cast<long>(info.offset.count()), info.abbrev};
    }
    case Kind::kLocal:
      break;
  }
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(at_));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return {tm.tm_gmtoff, tm.tm_zone != nullptr ? tm.tm_zone : ""};
}

std::string Time::DateTime() const {
  const auto zone = Zone();
  return CivilText(std::chrono::floor<std::chrono::seconds>(at_) +
                   std::chrono::seconds(zone.offset_seconds));
}

std::string Time::String() const {
  const auto zone = Zone();
  // Floor, unlike truncation, keeps the fraction non-negative: half a second before 1970 is second
  // -1 plus 500000000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(at_);
  const int64_t nanos = (at_ - secs).count();
  const long offset = zone.offset_seconds;
  // The sign is printed apart: -12600 seconds gives 210 minutes, shown as -0330.
  const long abs_minutes = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{}{} {}{:02}{:02} {}", CivilText(secs + std::chrono::seconds(offset)),
                     FractionText(nanos), offset < 0 ? '-' : '+', abs_minutes / 60,
                     abs_minutes % 60, zone.abbreviation);
}

std::string NowLocalText() { return Time::Now().DateTime(); }

Result<const date::time_zone*> LoadLocation(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception& e) {
    return Fail(fmt::format("unknown time zone {}", name));
  }
}

Result<Time> ParseDateTimeIn(std::string_view text, const date::time_zone* zone) {
  std::istringstream in{std::string(text)};
  date::local_seconds local;
  in >> date::parse("%Y-%m-%d %H:%M:%S", local);
  // Parsing stops after the seconds, so the peek is what refuses trailing text such as " UTC".
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) {
    return Fail(fmt::format("parsing time \"{}\": not of the form YYYY-MM-DD HH:MM:SS", text));
  }
  try {
    // A wall time that occurs twice when clocks go back means its first occurrence; one skipped
    // when they go forward becomes the instant of the change.
    const auto sys = zone->to_sys(local, date::choose::earliest);
    return Time::In(std::chrono::time_point_cast<Duration>(sys), zone);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

std::string FormatDuration(Duration d) {
  using namespace std::chrono;
  const bool negative = d.count() < 0;
  // Work on the magnitude as unsigned so the most negative duration does not overflow.
  uint64_t u =
      negative ? uint64_t(0) - static_cast<uint64_t>(d.count()) : static_cast<uint64_t>(d.count());
  std::string out;
  if (u < 1'000'000'000ULL) {
    // Below one second: the largest unit that keeps the integer part non-zero.
    if (u == 0) return "0s";
    const char* unit = "ns";
    uint64_t scale = 1;
    if (u >= 1'000'000ULL) {
      unit = "ms";
      scale = 1'000'000ULL;
    } else if (u >= 1'000ULL) {
      unit = "\u00b5s";
      scale = 1'000ULL;
    }
    // The remainder is scaled to billionths of the unit: 1500000 ns leaves 500000, times 1000 is
    // 500000000, giving "1.5ms".
    out = fmt::format("{}{}{}", u / scale,
                      FractionText(static_cast<int64_t>((u % scale) * (1'000'000'000ULL / scale))),
                      unit);
  } else {
    const uint64_t secs = u / 1'000'000'000ULL;
    const std::string seconds =
        fmt::format("{}{}s", secs % 60, FractionText(static_cast<int64_t>(u % 1'000'000'000ULL)));
    const uint64_t minutes = secs / 60;
    if (minutes == 0) {
      out = seconds;
    } else if (minutes < 60) {
      out = fmt::format("{}m{}", minutes, seconds);
    } else {
      // Hours are the largest unit, and zero minutes stay: two days give "48h0m0s".
      out = fmt::format("{}h{}m{}", minutes / 60, minutes % 60, seconds);
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace quillon::core

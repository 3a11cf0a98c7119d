#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace date {
class time_zone;
}

namespace zentrik::platform {

// An instant on the system clock at microsecond precision (what PostgreSQL keeps); the range
// covers any date a user can type. Zones are the IANA zones of the operating system's database,
// owned by the library for the life of the process.
using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
using TimeZone = const date::time_zone*;

// An instant together with the zone its calendar fields are read in.
struct ZonedTime {
  Instant instant;
  TimeZone zone = nullptr;
};

// Calendar fields of an instant in a zone. `weekday` counts from Sunday = 0; `utc_offset` is the
// zone's offset from UTC at that instant.
struct LocalTime {
  int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  int weekday = 4;
  std::chrono::seconds utc_offset{0};
};

struct IsoWeek {
  int64_t year = 0;
  int week = 0;  // 1..53
  friend auto operator<=>(const IsoWeek&, const IsoWeek&) = default;
};

// The zone of an IANA name; an empty name (and "UTC") is UTC. An unknown name fails with
// "unknown time zone <name>".
Result<TimeZone> loadZone(std::string_view name);
TimeZone utcZone();

Instant now();
ZonedTime nowIn(TimeZone zone);

LocalTime localTime(Instant t, TimeZone zone);

// The instant of a wall-clock time in a zone, with out-of-range fields carried over the way
// calendar arithmetic expects: month 13 is January of the next year, day 0 the last day of the
// previous month, Jan 31 + 1 month = "Feb 31" = Mar 3 (Mar 2 in a leap year), hour 24 the next
// midnight. For a wall time that a DST change skips or repeats, the offset is the one in force at
// the wall time read as if it were UTC, corrected once when the resulting instant lies outside
// that offset's period; so New York's skipped 02:30 reads as 01:30 EST and its repeated 01:30 as
// the first (EDT) one. Results beyond the Instant range saturate.
Instant makeTime(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                 int64_t second, int64_t microsecond, TimeZone zone);

// The first instant of the calendar day of `t` in `zone`: its 00:00, or, on a day whose midnight
// a DST change skips, the moment of the change (01:00 of the new offset), never an instant of the
// day before.
Instant localMidnight(Instant t, TimeZone zone);

// Adds calendar years, months and days to the wall-clock date of `t` in `zone`, keeping the wall
// time, normalised as in makeTime (Jan 31 + 1 month = Mar 3).
Instant addDate(Instant t, TimeZone zone, int64_t years, int64_t months, int64_t days);

// RFC 3339 in the zone's offset at that instant: "2024-03-10T07:05:09.25+03:00"; the fraction is
// left out when zero and otherwise trimmed of trailing zeros; a zero offset is written "Z".
std::string formatRFC3339(Instant t, TimeZone zone);
std::string formatRFC3339(const ZonedTime& t);
std::string formatRFC3339(Instant t, std::chrono::seconds utc_offset);
// The same without any fraction (whole seconds, cut down).
std::string formatRFC3339Seconds(Instant t, TimeZone zone);

// An instant as logs show it: "2024-03-03 00:00:00.5 +0300 MSK", the date and clock in `zone`
// (the fraction only when not zero, trimmed of trailing zeros), the numeric offset and the zone's
// abbreviation ("UTC" without a zone).
std::string describeInstant(Instant t, TimeZone zone);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)": upper-case "T" and "Z" only, fields
// range-checked (day against its month, seconds 00..59, offset hours 00..23), "," accepted in
// place of "."; digits past the sixth of the fraction are dropped. `utc_offset`, when given,
// receives the offset written in the text.
Result<Instant> parseRFC3339(std::string_view text, std::chrono::seconds* utc_offset = nullptr);

// ISO 8601 week of the calendar day of `t` in `zone`.
IsoWeek isoWeek(Instant t, TimeZone zone);
IsoWeek isoWeek(int64_t year, int month, int day);

// "YYYY-MM-DD" of the calendar day of `t` in `zone`.
std::string formatDate(Instant t, TimeZone zone);

struct CalendarDate {
  int64_t year = 1970;
  int month = 1;
  int day = 1;
  friend auto operator<=>(const CalendarDate&, const CalendarDate&) = default;
};

// Reads exactly "YYYY-MM-DD" (four-digit year, day valid for its month).
Result<CalendarDate> parseDate(std::string_view text);
std::string formatDate(const CalendarDate& d);

// A half-open span of instants [start, end).
struct Interval {
  Instant start;
  Instant end;
};

// The instants whose calendar day in `zone` is `d`: from its first instant (as localMidnight) to
// the first instant of the next day, so 23 or 25 hours long on a day the offset changes. A query
// that keeps the rows of a local day or week compares the stored instant with these bounds,
// which an index on the instant serves, instead of converting every row to a local date.
Interval localDay(const CalendarDate& d, TimeZone zone);

// The instants whose calendar day in `zone` falls in ISO week `w`: Monday's first instant to
// the next Monday's.
Interval localIsoWeek(IsoWeek w, TimeZone zone);

}  // namespace zentrik::platform

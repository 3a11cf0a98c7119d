#include "tasks/repetition.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/numbers.h"
#include "platform/text/whitespace.h"

namespace zentrik::tasks {
namespace {

using platform::Instant;
using platform::TimeZone;
using std::chrono::microseconds;

constexpr int64_t kSecondsPerDay = 86400;

// Results must fit both the calendar code (about 273,000 years either side of 1970) and the
// timestamptz column (4714-11-24 BC to 294276 AD); anything beyond means "no next show".
const Instant kEarliest = platform::makeTime(-4713, 11, 24, 0, 0, 0, 0, nullptr);
const Instant kLatest =
    Instant(std::chrono::duration_cast<microseconds>(std::chrono::days(99'999'999)));

// Calendar steps past these cannot land inside the range above, so they are refused before the
// date arithmetic, whose fields must stay far from overflow.
constexpr int64_t kMaxYears = 600'000;
constexpr int64_t kMaxMonths = kMaxYears * 12;
constexpr int64_t kMaxDays = kMaxYears * 366;

// Elapsed steps are summed in 128 bits: value × 3,600,000,000 µs overflows 64 bits long before
// the range check could refuse it.
using Micros128 = __int128;

bool inRange(Instant t) { return t >= kEarliest && t <= kLatest; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "[a b c]", the way the log shows a list of fields.
std::string fieldList(const std::vector<std::string_view>& parts) {
  std::string out = "[";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ' ';
    out += parts[i];
  }
  return out + "]";
}

enum class Unit { kMinute, kHour, kDay, kWeek, kMonth, kYear };

std::optional<Unit> unitOf(const std::string& word) {
  if (word == "min" || word == "mins" || word == "minute" || word == "minutes")
    return Unit::kMinute;
  if (word == "hr" || word == "hrs" || word == "hour" || word == "hours") return Unit::kHour;
  if (word == "day" || word == "days") return Unit::kDay;
  if (word == "wk" || word == "wks" || word == "week" || word == "weeks") return Unit::kWeek;
  if (word == "mon" || word == "mons" || word == "month" || word == "months") return Unit::kMonth;
  if (word == "yr" || word == "yrs" || word == "year" || word == "years") return Unit::kYear;
  return std::nullopt;
}

// The clock part of an interval text, "[-]H+:MM:SS[.ffffff]", as signed microseconds.
std::optional<Micros128> clockMicros(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 12) return std::nullopt;
  int64_t hours = 0;
  for (size_t i = 0; i < colon; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    hours = hours * 10 + (text[i] - '0');
  }
  std::string_view rest = text.substr(colon + 1);
  auto two = [](std::string_view s, size_t at) -> std::optional<int> {
    if (s.size() < at + 2 || s[at] < '0' || s[at] > '5' || s[at + 1] < '0' || s[at + 1] > '9') {
      return std::nullopt;
    }
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
  };
  std::optional<int> mins = two(rest, 0);
  if (!mins || rest.size() < 5 || rest[2] != ':') return std::nullopt;
  std::optional<int> secs = two(rest, 3);
  if (!secs) return std::nullopt;
  rest.remove_prefix(5);
  int64_t micros = 0;
  if (!rest.empty()) {
    if (rest[0] != '.' || rest.size() < 2 || rest.size() > 7) return std::nullopt;
    int64_t scale = 100'000;
    for (size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
      micros += (rest[i] - '0') * scale;
      scale /= 10;
    }
  }
  Micros128 total =
      ((static_cast<Micros128>(hours) * 60 + *mins) * 60 + *secs) * 1'000'000 + micros;
  return negative ? -total : total;
}

platform::CalendarDate normalise(int64_t year, int64_t month, int64_t day) {
  platform::LocalTime lt =
      platform::localTime(platform::makeTime(year, month, day, 0, 0, 0, 0, nullptr), nullptr);
  return {lt.year, lt.month, lt.day};
}

// The first instant of a calendar day. A midnight that a DST change skips becomes the moment of
// the change, so the result never falls on the evening before.
Instant midnightOf(const platform::CalendarDate& d, TimeZone zone) {
  return platform::localMidnight(platform::makeTime(d.year, d.month, d.day, 12, 0, 0, 0, zone),
                                 zone);
}

// The running value of a period: the wall-clock reading and the instant it stands for. Calendar
// steps move the wall date and keep its clock; elapsed steps move the instant.
struct Cursor {
  platform::CalendarDate date;
  int64_t clock_micros = 0;  // time of day on the wall clock
  Instant instant;
};

bool resolve(Cursor& c, TimeZone zone) {
  if (c.clock_micros == 0) {
    c.instant = midnightOf(c.date, zone);
  } else {
    int64_t s = c.clock_micros / 1'000'000;
    c.instant = platform::makeTime(c.date.year, c.date.month, c.date.day, s / 3600, s / 60 % 60,
                                   s % 60, c.clock_micros % 1'000'000, zone);
  }
  return inRange(c.instant);
}

bool addCalendar(Cursor& c, TimeZone zone, int64_t years, int64_t months, int64_t days) {
  // No std::abs: the most negative int64 has no positive counterpart.
  const auto outside = [](int64_t v, int64_t limit) { return v > limit || v < -limit; };
  if (outside(years, kMaxYears) || outside(months, kMaxMonths) || outside(days, kMaxDays)) {
    return false;
  }
  c.date = normalise(c.date.year + years, c.date.month + months, c.date.day + days);
  return resolve(c, zone);
}

bool addElapsed(Cursor& c, TimeZone zone, Micros128 micros) {
  const Micros128 sum = static_cast<Micros128>(c.instant.time_since_epoch().count()) + micros;
  if (sum > kLatest.time_since_epoch().count() || sum < kEarliest.time_since_epoch().count()) {
    return false;
  }
  c.instant = Instant(microseconds(static_cast<int64_t>(sum)));
  platform::LocalTime lt = platform::localTime(c.instant, zone);
  c.date = {lt.year, lt.month, lt.day};
  c.clock_micros = ((lt.hour * 60LL + lt.minute) * 60 + lt.second) * 1'000'000 + lt.microsecond;
  return true;
}

bool applyUnit(Cursor& c, TimeZone zone, int64_t value, Unit unit) {
  switch (unit) {
    case Unit::kMinute:
      return addElapsed(c, zone, static_cast<Micros128>(value) * 60'000'000);
    case Unit::kHour:
      return addElapsed(c, zone, static_cast<Micros128>(value) * 3'600'000'000LL);
    case Unit::kDay:
      return addCalendar(c, zone, 0, 0, value);
    case Unit::kWeek:
      if (value > kMaxDays / 7 || value < -kMaxDays / 7) return false;
      return addCalendar(c, zone, 0, 0, value * 7);
    case Unit::kMonth: {
      bool ok = addCalendar(c, zone, 0, value, 0);
      if (ok) {
        platform::logf("calculateNextShowAtFromRepetitionPeriod: added {} months, result={}", value,
                       platform::describeInstant(c.instant, zone));
      }
      return ok;
    }
    case Unit::kYear:
      return addCalendar(c, zone, value, 0, 0);
  }
  return false;
}

}  // namespace

std::optional<platform::ZonedTime> calculateNextShowAtFromRepetitionPeriod(
    std::string_view repetition_period, const platform::ZonedTime& from_date) {
  using platform::logf;
  if (repetition_period.empty()) return std::nullopt;
  const TimeZone zone = from_date.zone;
  const std::vector<std::string_view> parts = platform::text::splitUnicodeFields(repetition_period);

  const Instant base = platform::localMidnight(from_date.instant, zone);
  const platform::LocalTime base_local = platform::localTime(from_date.instant, zone);
  Cursor cursor{{base_local.year, base_local.month, base_local.day}, 0, base};
  if (!inRange(base)) return std::nullopt;

  // The database writes an interval as unit fields and then a clock part ("1 year 2 mons",
  // "1 day 02:00:00", "-01:30:00"); each piece is added in the order written. A text made of
  // the clock part alone is a whole period too, except the all-zero "00:00:00", which is how a
  // period of "0 days" reads back and which has always meant "no next show".
  size_t i = 0;
  if (parts.size() == 1 && clockMicros(parts[0]).value_or(0) != 0) {
    if (!addElapsed(cursor, zone, *clockMicros(parts[0]))) return std::nullopt;
    return platform::ZonedTime{cursor.instant, zone};
  }
  if (parts.size() < 2) {
    logf("calculateNextShowAtFromRepetitionPeriod: invalid format, parts={}", fieldList(parts));
    return std::nullopt;
  }
  std::optional<int64_t> value = platform::parseInt64(parts[0]);
  if (!value) {
    logf("calculateNextShowAtFromRepetitionPeriod: failed to parse value '{}': {}", parts[0],
         platform::intParseErrorText(parts[0]));
    return std::nullopt;
  }
  std::string unit_word = lower(parts[1]);
  logf("calculateNextShowAtFromRepetitionPeriod: value={}, unit='{}'", *value, unit_word);
  std::optional<Unit> unit = unitOf(unit_word);
  if (!unit) {
    logf("calculateNextShowAtFromRepetitionPeriod: unknown unit '{}'", unit_word);
    return std::nullopt;
  }
  if (!applyUnit(cursor, zone, *value, *unit)) return std::nullopt;
  i = 2;

  // Further pieces of the interval text; the first field that is neither ends the reading, and
  // the rest is ignored as before.
  while (i < parts.size()) {
    if (std::optional<int64_t> clock = clockMicros(parts[i])) {
      if (!addElapsed(cursor, zone, *clock)) return std::nullopt;
      ++i;
      continue;
    }
    if (i + 1 >= parts.size()) break;
    std::optional<int64_t> more = platform::parseInt64(parts[i]);
    std::string more_word = lower(parts[i + 1]);
    std::optional<Unit> more_unit = unitOf(more_word);
    if (!more || !more_unit) break;
    logf("calculateNextShowAtFromRepetitionPeriod: value={}, unit='{}'", *more, more_word);
    if (!applyUnit(cursor, zone, *more, *more_unit)) return std::nullopt;
    i += 2;
  }
  return platform::ZonedTime{cursor.instant, zone};
}

std::optional<platform::ZonedTime> calculateNextShowAtFromRepetitionDate(
    std::string_view repetition_date, const platform::ZonedTime& from_date) {
  if (repetition_date.empty()) return std::nullopt;
  const std::vector<std::string_view> parts = platform::text::splitUnicodeFields(repetition_date);
  if (parts.size() < 2) return std::nullopt;
  const TimeZone zone = from_date.zone;
  const std::string unit = lower(parts[1]);

  const platform::LocalTime today = platform::localTime(from_date.instant, zone);
  const platform::CalendarDate tomorrow = normalise(today.year, today.month, today.day + 1);
  auto at = [&](const platform::CalendarDate& d) -> std::optional<platform::ZonedTime> {
    Instant t = midnightOf(d, zone);
    if (!inRange(t)) return std::nullopt;
    return platform::ZonedTime{t, zone};
  };

  if (unit == "week") {
    std::optional<int32_t> target = platform::parseInt32(parts[0]);
    if (!target || *target < 1 || *target > 7) return std::nullopt;
    const int wanted = *target % 7;  // 7 is Sunday, counted as 0 below
    const int start_weekday =
        platform::localTime(
            platform::makeTime(tomorrow.year, tomorrow.month, tomorrow.day, 12, 0, 0, 0, nullptr),
            nullptr)
            .weekday;
    int d = (wanted - start_weekday + 7) % 7;
    if (d == 0) d = 7;
    return at(normalise(tomorrow.year, tomorrow.month, tomorrow.day + d));
  }

  if (unit == "month") {
    std::optional<int32_t> day = platform::parseInt32(parts[0]);
    if (!day || *day < 1 || *day > 31) return std::nullopt;
    platform::CalendarDate cursor{tomorrow.year, tomorrow.month, 1};
    for (int pass = 0; pass < 12; ++pass) {
      // The last day of the cursor's month: the day before the 1st of the next one.
      const platform::CalendarDate last = normalise(cursor.year, cursor.month + 1, 0);
      std::optional<platform::ZonedTime> candidate =
          at({cursor.year, cursor.month, std::min<int>(*day, last.day)});
      if (!candidate) return std::nullopt;
      if (candidate->instant > from_date.instant) return candidate;
      cursor = normalise(cursor.year, cursor.month + 1, 1);
    }
    return std::nullopt;
  }

  if (unit == "year") {
    std::vector<std::string_view> md;
    size_t start = 0;
    for (;;) {
      size_t dash = parts[0].find('-', start);
      md.push_back(parts[0].substr(start, dash == std::string_view::npos ? dash : dash - start));
      if (dash == std::string_view::npos) break;
      start = dash + 1;
    }
    if (md.size() != 2) return std::nullopt;
    std::optional<int32_t> month = platform::parseInt32(md[0]);
    std::optional<int32_t> day = platform::parseInt32(md[1]);
    if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    // A day past the month's end rolls over into the next month (02-30 is 2 or 1 March).
    std::optional<platform::ZonedTime> candidate = at(normalise(tomorrow.year, *month, *day));
    if (!candidate) return std::nullopt;
    if (candidate->instant > from_date.instant) return candidate;
    return at(normalise(tomorrow.year + 1, *month, *day));
  }
  return std::nullopt;
}

}  // namespace zentrik::tasks

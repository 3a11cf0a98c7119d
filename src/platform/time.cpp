/*
 * Converts between instants, counted in microseconds since 1970 in UTC, and civil dates and times
 * in a zone. Calendar arithmetic on day numbers is done here; the date library supplies the zone
 * data. Zone offsets come from infoAt, which asks the library and, for the open-ended last period
 * of a zone file, applies the footer rule instead. localTime adds that offset, makeTime has to
 * search for it, and the functions for days, weeks and date shifts build on these two. The footers
 * read so far are shared by all callers in one map behind a mutex.
 */
#include "platform/time.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace zentrik::platform {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

constexpr int64_t kSecondsPerDay = 86400;
// About 273,000 years either side of 1970: inside the Instant range with room for any offset.
constexpr int64_t kMaxDays = 100'000'000;
// Inputs beyond this cannot give a representable instant; clamping them keeps the arithmetic
// below free of overflow.
constexpr int64_t kMaxField = 1'000'000'000'000;

// Rounds down, where C++ division rounds towards zero: floorDiv(-1, 86400) is -1, so the second
// before 1970 falls on day -1 and not on day 0.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12, day 1..31).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March here, which puts the leap day at the very end; January and
  // February belong to the year before.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Day of the year counted from 1 March. The fraction gives the days before each month: 0 for
  // March, 31 for April, 61 for May, 92 for June.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + doe - 719468;
}

// Inverse of daysFromCivil, through the same eras and March-based years.
CalendarDate civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters only on the era's final
  // day: 146096 gives 145999 / 365 = 399, where 146000 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // `mp` counts months from March, so 9 is December and 10 is January, which the next line moves
  // into the following civil year.
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return CalendarDate{yoe + era * 400 + (m <= 2 ? 1 : 0), static_cast<int>(m), static_cast<int>(d)};
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table, so it must already be 1..12.
int daysIn(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Carries `lo` into `hi` so that 0 <= lo < base.
void norm(int64_t& hi, int64_t& lo, int64_t base) {
  // Rounding down makes negative values borrow: with base 12, a zero-based month of -1 carries -1
  // and becomes 11, December of the year before.
  const int64_t carry = floorDiv(lo, base);
  hi += carry;
  lo -= carry * base;
}

// The zone files hold explicit transitions only up to 2037; later years follow the POSIX TZ
// rule in each file's footer ("EST5EDT,M3.2.0,M11.1.0"), which the date library does not read.
// PostgreSQL does, so without this a 2040 summer date would be an hour off from the database.
struct PosixRule {
  // `kind` decides which fields count: month, week and weekday for kMonthWeekDay, `day` for the
  // other two.
  enum Kind { kMonthWeekDay, kJulianNoLeap, kZeroBasedDay } kind = kMonthWeekDay;
  int month = 0;
  int week = 0;
  int weekday = 0;
  int day = 0;
  int64_t time = 2 * 3600;  // local wall time of the change, may be negative or past 24h
};

struct PosixTz {
  int64_t std_offset = 0;  // seconds east of UTC
  int64_t dst_offset = 0;
  std::string std_abbrev;
  std::string dst_abbrev;
  // Start and end of daylight saving. In the southern hemisphere `start` falls later in the year
  // than `end`, so nothing may rely on their order.
  PosixRule start;
  PosixRule end;
};

// Reads the footer from left to right; the helpers share the cursor `i_` and move it past what
// they consume. They do not put it back on failure, so a failed helper has to end the whole parse.
class PosixParser {
 public:
  explicit PosixParser(std::string_view s) : s_(s) {}

  std::optional<PosixTz> parse() {
    PosixTz tz;
    if (!name(tz.std_abbrev)) return std::nullopt;
    std::optional<int64_t> std_west = hms(true);
    if (!std_west) return std::nullopt;
    // POSIX counts offsets west of UTC as positive: "EST5" parses to 18000 and is kept as -18000.
    tz.std_offset = -*std_west;
    if (done()) return std::nullopt;  // no daylight saving: the library's answer already holds
    if (!name(tz.dst_abbrev)) return std::nullopt;
    // Daylight time is one hour ahead of standard time unless the footer gives its own offset.
    tz.dst_offset = tz.std_offset + 3600;
    if (!done() && s_[i_] != ',') {
      std::optional<int64_t> dst_west = hms(true);
      if (!dst_west) return std::nullopt;
      tz.dst_offset = -*dst_west;
    }
    if (done() || s_[i_] != ',') return std::nullopt;  // rule-less forms are obsolete
    ++i_;
    if (!rule(tz.start) || done() || s_[i_] != ',') return std::nullopt;
    ++i_;
    if (!rule(tz.end) || !done()) return std::nullopt;
    return tz;
  }

 private:
  bool done() const { return i_ >= s_.size(); }

  bool name(std::string& out) {
    if (done()) return false;
    // Names in angle brackets, such as "<+03>", may hold digits and signs, which would otherwise
    // be read as the offset.
    if (s_[i_] == '<') {
      const size_t close = s_.find('>', i_);
      if (close == std::string_view::npos) return false;
      out = std::string(s_.substr(i_ + 1, close - i_ - 1));
      i_ = close + 1;
      return !out.empty();
    }
    const size_t from = i_;
    while (!done() && ((s_[i_] >= 'A' && s_[i_] <= 'Z') || (s_[i_] >= 'a' && s_[i_] <= 'z'))) ++i_;
    out = std::string(s_.substr(from, i_ - from));
    return out.size() >= 3;
  }

  // Takes no more digits once the value has reached 100000, which keeps the sums in hms far from
  // overflow.
  std::optional<int64_t> number() {
    if (done() || s_[i_] < '0' || s_[i_] > '9') return std::nullopt;
    int64_t v = 0;
    while (!done() && s_[i_] >= '0' && s_[i_] <= '9' && v < 100000) v = v * 10 + (s_[i_++] - '0');
    return v;
  }

  // [+|-]hh[:mm[:ss]] in seconds.
  std::optional<int64_t> hms(bool signed_ok) {
    int64_t sign = 1;
    if (signed_ok && !done() && (s_[i_] == '+' || s_[i_] == '-')) sign = s_[i_++] == '-' ? -1 : 1;
    std::optional<int64_t> h = number();
    if (!h) return std::nullopt;
    int64_t total = *h * 3600;
    // Minutes and seconds may be missing: "5:30" gives 5 * 3600 + 30 * 60 = 19800.
    for (int64_t unit : {int64_t{60}, int64_t{1}}) {
      if (done() || s_[i_] != ':') break;
      ++i_;
      std::optional<int64_t> part = number();
      if (!part) return std::nullopt;
      total += *part * unit;
    }
    return sign * total;
  }

  bool rule(PosixRule& r) {
    if (done()) return false;
    if (s_[i_] == 'M') {
      ++i_;
      std::optional<int64_t> m = number();
      if (!m || done() || s_[i_++] != '.') return false;
      std::optional<int64_t> w = number();
      if (!w || done() || s_[i_++] != '.') return false;
      std::optional<int64_t> d = number();
      // number() never returns a negative value, so the weekday (0 is Sunday) needs only an upper
      // bound. Week 5 means the last such weekday of the month.
      if (!d || *m < 1 || *m > 12 || *w < 1 || *w > 5 || *d > 6) return false;
      r.kind = PosixRule::kMonthWeekDay;
      r.month = static_cast<int>(*m);
      r.week = static_cast<int>(*w);
      r.weekday = static_cast<int>(*d);
    } else {
      const bool julian = s_[i_] == 'J';
      if (julian) ++i_;
      std::optional<int64_t> n = number();
      // The "J" form counts 1..365 and skips 29 February; the plain form counts from 0 and
      // includes it, hence 365 for the last day of a leap year.
      if (!n || (julian && (*n < 1 || *n > 365)) || (!julian && *n > 365)) return false;
      r.kind = julian ? PosixRule::kJulianNoLeap : PosixRule::kZeroBasedDay;
      r.day = static_cast<int>(*n);
    }
    // Without a "/time" part the rule keeps its default of 02:00.
    if (!done() && s_[i_] == '/') {
      ++i_;
      std::optional<int64_t> t = hms(true);
      if (!t) return false;
      r.time = *t;
    }
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

std::optional<PosixTz> readFooter(const date::time_zone* zone) {
  std::ifstream in("/usr/share/zoneinfo/" + std::string(zone->name()), std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // The footer is the last line of the file, so reading its tail is enough.
  const std::streamoff tail = std::min<std::streamoff>(size, 256);
  std::string buf(static_cast<size_t>(tail), '\0');
  in.seekg(size - tail);
  in.read(buf.data(), tail);
  if (buf.size() < 2 || buf.back() != '\n') return std::nullopt;
  // The search starts before the final newline and finds the one that opens the footer. The length
  // `buf.size() - start - 2` then leaves out both: with 10 bytes and `start` at 3, bytes 4..8
  // remain.
  const size_t start = buf.rfind('\n', buf.size() - 2);
  if (start == std::string::npos) return std::nullopt;
  return PosixParser(std::string_view(buf).substr(start + 1, buf.size() - start - 2)).parse();
}

// An empty result is cached as well, so a zone's file is read only once. The reference stays valid
// after the lock is released, because std::map does not move its elements and nothing erases or
// changes them.
const std::optional<PosixTz>& footerOf(const date::time_zone* zone) {
  static std::mutex mu;
  static std::map<const date::time_zone*, std::optional<PosixTz>> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find(zone);
  if (it == cache.end()) it = cache.emplace(zone, readFooter(zone)).first;
  return it->second;
}

// Days since 1970-01-01 of the day a rule names in `year`.
int64_t ruleDay(const PosixRule& r, int64_t year) {
  switch (r.kind) {
    case PosixRule::kJulianNoLeap: {
      // Day 1..365 with February 29 never counted.
      int64_t n = r.day;
      // 2001 stands for any year without a leap day: day 60 minus 31 leaves 29, minus 28 leaves 1,
      // which is 1 March in leap years too.
      int month = 1;
      while (n > daysIn(2001, month)) n -= daysIn(2001, month++);
      return daysFromCivil(year, month, n);
    }
    case PosixRule::kZeroBasedDay:
      // Leap days count here: day 59 is 29 February in a leap year and 1 March in any other.
      return daysFromCivil(year, 1, 1) + r.day;
    case PosixRule::kMonthWeekDay:
      break;
  }
  const int64_t first = daysFromCivil(year, r.month, 1);
  // `first + 4` modulo 7 is the weekday of the 1st. For "M3.2.0" in 2040 the 1st is a Thursday
  // (4), so the first Sunday is 3 days on and the second is 11 March. Week 5 can run past the
  // month and is then taken back by a week.
  int64_t day = first + floorMod(r.weekday - floorMod(first + 4, 7), 7) + (r.week - 1) * 7;
  while (day >= first + daysIn(year, r.month)) day -= 7;
  return day;
}

// The period around `unix_seconds` under the footer rule; `floor` is where the file's own last
// transition lies, before which the rule does not apply.
date::sys_info ruleInfo(const PosixTz& tz, int64_t unix_seconds, date::sys_seconds floor) {
  struct Change {
    int64_t at;
    bool dst;
  };
  std::vector<Change> changes;
  const int64_t year = civilFromDays(floorDiv(unix_seconds, kSecondsPerDay)).year;
  // The neighbouring years are needed because a period can span New Year: in early January the
  // last change lies in the year before, and in late December the next one lies in the year after.
  for (int64_t y = year - 1; y <= year + 1; ++y) {
    // A rule names the wall time in force before the change, so the start is converted with the
    // standard offset and the end with the daylight one. In New York 02:00 is 07:00 UTC in March
    // and 06:00 UTC in November.
    changes.push_back(
        {ruleDay(tz.start, y) * kSecondsPerDay + tz.start.time - tz.std_offset, true});
    changes.push_back({ruleDay(tz.end, y) * kSecondsPerDay + tz.end.time - tz.dst_offset, false});
  }
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return a.at < b.at; });
  size_t k = 0;
  while (k + 1 < changes.size() && changes[k + 1].at <= unix_seconds) ++k;
  date::sys_info info;
  const bool dst = changes[k].dst;
  info.offset = seconds(dst ? tz.dst_offset : tz.std_offset);
  info.save = std::chrono::minutes(dst ? 60 : 0);
  info.abbrev = dst ? tz.dst_abbrev : tz.std_abbrev;
  info.begin = std::max(floor, date::sys_seconds(seconds(changes[k].at)));
  info.end = date::sys_seconds(
      seconds(k + 1 < changes.size() ? changes[k + 1].at : changes[k].at + kSecondsPerDay));
  return info;
}

date::sys_info infoAt(TimeZone zone, int64_t unix_seconds) {
  if (zone == nullptr) {
    date::sys_info utc;
    utc.begin = date::sys_seconds(seconds(std::numeric_limits<int64_t>::min() / 2));
    utc.end = date::sys_seconds(seconds(std::numeric_limits<int64_t>::max() / 2));
    utc.offset = seconds(0);
    utc.save = std::chrono::minutes(0);
    utc.abbrev = "UTC";
    return utc;
  }
  date::sys_info info = zone->get_info(date::sys_seconds(seconds(unix_seconds)));
  // The library reports the file's last period as lasting to the end of its range.
  constexpr int64_t kYear10000 = 253402300800;
  // An end this late marks the open-ended last period. Zones without daylight saving, and those
  // whose footer cannot be read, give no rule and keep the library's answer.
  if (info.end.time_since_epoch().count() > kYear10000 && unix_seconds < kYear10000 * 10) {
    const std::optional<PosixTz>& footer = footerOf(zone);
    if (footer) return ruleInfo(*footer, unix_seconds, info.begin);
  }
  return info;
}

// Rounds down so that the remaining microseconds are never negative: one microsecond before 1970
// is second -1 plus 999999.
int64_t unixSeconds(Instant t) { return std::chrono::floor<seconds>(t.time_since_epoch()).count(); }

Instant fromUnixMicros(int64_t us) { return Instant(microseconds(us)); }

LocalTime localFromSeconds(int64_t unix_seconds, int microsecond, seconds offset) {
  const int64_t local = unix_seconds + offset.count();
  const int64_t days = floorDiv(local, kSecondsPerDay);
  // Within 0..86399 even before 1970, since `days` was rounded down.
  const int64_t sod = local - days * kSecondsPerDay;
  const CalendarDate d = civilFromDays(days);
  LocalTime lt;
  lt.year = d.year;
  lt.month = d.month;
  lt.day = d.day;
  lt.hour = static_cast<int>(sod / 3600);
  lt.minute = static_cast<int>(sod / 60 % 60);
  lt.second = static_cast<int>(sod % 60);
  lt.microsecond = microsecond;
  // Day 0 was a Thursday, so adding 4 makes Sunday 0.
  lt.weekday = static_cast<int>(floorMod(days + 4, 7));
  lt.utc_offset = offset;
  return lt;
}

LocalTime localWithOffset(Instant t, seconds offset) {
  const int64_t s = unixSeconds(t);
  const int64_t us = t.time_since_epoch().count() - s * 1'000'000;
  return localFromSeconds(s, static_cast<int>(us), offset);
}

std::string formatLocal(const LocalTime& lt, bool with_fraction) {
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", lt.year, lt.month, lt.day,
                                lt.hour, lt.minute, lt.second);
  if (with_fraction && lt.microsecond != 0) {
    // Padded to six digits before the zeros are cut: 50000 microseconds print as ".05". The outer
    // test for 0 guarantees that a digit remains.
    std::string frac = fmt::format("{:06}", lt.microsecond);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  // RFC 3339 offsets have no seconds, so only whole minutes are kept.
  int64_t minutes = lt.utc_offset.count() / 60;
  if (minutes == 0) {
    out += 'Z';
  } else {
    out += minutes < 0 ? '-' : '+';
    // The sign is already written; division and remainder of a negative number would each bring
    // their own. -210 prints as "-03:30".
    minutes = minutes < 0 ? -minutes : minutes;
    out += fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
  }
  return out;
}

// On failure `value` may hold the digits read so far, so it counts only after a true result.
bool digitsAt(std::string_view s, size_t pos, size_t n, int64_t& value) {
  if (pos + n > s.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

Result<CalendarDate> parseDatePart(std::string_view s) {
  int64_t y = 0;
  int64_t m = 0;
  int64_t d = 0;
  // Looks at the first ten characters only, because parseRFC3339 passes its whole text. The length
  // test has to come first, as it guards the indexed reads.
  if (s.size() < 10 || !digitsAt(s, 0, 4, y) || s[4] != '-' || !digitsAt(s, 5, 2, m) ||
      s[7] != '-' || !digitsAt(s, 8, 2, d)) {
    return errorf("not a YYYY-MM-DD date");
  }
  // Has to precede the day check, which uses the month as a table index.
  if (m < 1 || m > 12) return errorf("month out of range");
  if (d < 1 || d > daysIn(y, static_cast<int>(m))) return errorf("day out of range");
  return CalendarDate{y, static_cast<int>(m), static_cast<int>(d)};
}

}  // namespace

TimeZone utcZone() {
  static const TimeZone utc = []() -> TimeZone {
    try {
      return date::locate_zone("UTC");
    } catch (const std::exception&) {
      return nullptr;  // every function here reads a null zone as UTC
    }
  }();
  return utc;
}

Result<TimeZone> loadZone(std::string_view name) {
  if (name.empty() || name == "UTC") return utcZone();
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return errorf("unknown time zone {}", name);
  }
}

Instant now() { return std::chrono::floor<microseconds>(std::chrono::system_clock::now()); }

ZonedTime nowIn(TimeZone zone) { return ZonedTime{now(), zone}; }

LocalTime localTime(Instant t, TimeZone zone) {
  return localWithOffset(t, infoAt(zone, unixSeconds(t)).offset);
}

Instant makeTime(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                 int64_t second, int64_t microsecond, TimeZone zone) {
  const auto clamp = [](int64_t v) { return std::clamp(v, -kMaxField, kMaxField); };
  year = clamp(year);
  // Zero-based for the carry: month 14 of 2023 is 13 here and becomes month 1, February, of 2024.
  int64_t m = clamp(month) - 1;
  day = clamp(day);
  hour = clamp(hour);
  minute = clamp(minute);
  second = clamp(second);
  microsecond = clamp(microsecond);

  norm(year, m, 12);
  // Carries from the smallest unit upwards, since each step can push the next one over its base:
  // 23:59:60 becomes 24:00:00 and then 00:00:00 of the next day.
  norm(second, microsecond, 1'000'000);
  norm(minute, second, 60);
  norm(hour, minute, 60);
  norm(day, hour, 24);

  // The day is added as a plain count to the 1st of the month, so it needs no carry of its own: 30
  // February 2023 is 1 February plus 29 days, 2 March.
  const int64_t days = daysFromCivil(std::clamp(year, -kMaxField, kMaxField), m + 1, 1) + day - 1;
  // Has to come before the multiplication below: a clamped year of 10^12 is about 3.65 * 10^14
  // days, which would overflow as seconds.
  if (days > kMaxDays) return Instant::max();
  if (days < -kMaxDays) return Instant::min();
  const int64_t wall = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;

  // Read the wall time as UTC to find a candidate offset; when the instant it gives falls outside
  // that offset's period, the wall time lies near a change and the offset at that instant holds.
  const date::sys_info guess = infoAt(zone, wall);
  int64_t offset = guess.offset.count();
  // With a candidate offset of 0 the wall time is itself the instant just looked up, so it lies
  // inside that period.
  if (offset != 0) {
    // New York changed at 07:00 UTC on 10 March 2024. Wall time 03:30 is first tried with -5 h,
    // giving 08:30 UTC, past the change; the offset there is -4 h and the result 07:30 UTC. The
    // skipped 02:30 takes the same path to 06:30 UTC, which reads as 01:30.
    const int64_t utc = wall - offset;
    if (utc < guess.begin.time_since_epoch().count() ||
        utc >= guess.end.time_since_epoch().count()) {
      offset = infoAt(zone, utc).offset.count();
    }
  }
  return fromUnixMicros((wall - offset) * 1'000'000 + microsecond);
}

Instant localMidnight(Instant t, TimeZone zone) {
  const LocalTime lt = localTime(t, zone);
  const Instant midnight = makeTime(lt.year, lt.month, lt.day, 0, 0, 0, 0, zone);
  // Read back because makeTime returns a neighbouring wall time when 00:00 does not exist on that
  // day.
  const LocalTime got = localTime(midnight, zone);
  if (got.year == lt.year && got.month == lt.month && got.day == lt.day) return midnight;
  // The day's 00:00 was skipped and the rule above chose the old offset, landing on the evening
  // before: the day then begins at the change itself.
  const date::sys_info before = infoAt(zone, unixSeconds(midnight));
  return Instant(std::chrono::duration_cast<microseconds>(before.end.time_since_epoch()));
}

// Shifts the calendar fields and keeps the time of day, so one day across a clock change can last
// 23 or 25 hours. Days past the end of a month carry on: 31 January 2023 plus one month is 3
// March.
Instant addDate(Instant t, TimeZone zone, int64_t years, int64_t months, int64_t days) {
  const LocalTime lt = localTime(t, zone);
  // Both terms are clamped before the addition, so the sum cannot overflow.
  const auto add = [](int64_t a, int64_t b) {
    return std::clamp(a, -kMaxField, kMaxField) + std::clamp(b, -kMaxField, kMaxField);
  };
  return makeTime(add(lt.year, years), add(lt.month, months), add(lt.day, days), lt.hour, lt.minute,
                  lt.second, lt.microsecond, zone);
}

std::string formatRFC3339(Instant t, TimeZone zone) {
  return formatLocal(localTime(t, zone), true);
}

std::string formatRFC3339(const ZonedTime& t) { return formatRFC3339(t.instant, t.zone); }

std::string formatRFC3339(Instant t, seconds utc_offset) {
  return formatLocal(localWithOffset(t, utc_offset), true);
}

std::string describeInstant(Instant t, TimeZone zone) {
  LocalTime lt = localTime(t, zone);
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", lt.year, lt.month, lt.day,
                                lt.hour, lt.minute, lt.second);
  if (lt.microsecond != 0) {
    std::string frac = fmt::format("{:06}", lt.microsecond);
    while (frac.back() == '0') frac.pop_back();
    out += '.' + frac;
  }
  const int64_t minutes = lt.utc_offset.count() / 60;
  out += fmt::format(" {}{:02}{:02}", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                     std::abs(minutes) % 60);
  std::string abbrev = "UTC";
  if (zone != nullptr) abbrev = zone->get_info(std::chrono::floor<std::chrono::seconds>(t)).abbrev;
  return out + " " + abbrev;
}

std::string formatRFC3339Seconds(Instant t, TimeZone zone) {
  return formatLocal(localTime(t, zone), false);
}

Result<Instant> parseRFC3339(std::string_view text, seconds* utc_offset) {
  const auto fail = [&](std::string_view why) {
    return errorf("parsing time \"{}\" as RFC 3339: {}", text, why);
  };
  Result<CalendarDate> date = parseDatePart(text);
  if (!date) return fail(date.error().message);
  int64_t h = 0;
  int64_t mi = 0;
  int64_t s = 0;
  if (text.size() < 19 || text[10] != 'T' || !digitsAt(text, 11, 2, h) || text[13] != ':' ||
      !digitsAt(text, 14, 2, mi) || text[16] != ':' || !digitsAt(text, 17, 2, s)) {
    return fail("not YYYY-MM-DDTHH:MM:SS");
  }
  if (h > 23) return fail("hour out of range");
  if (mi > 59) return fail("minute out of range");
  if (s > 59) return fail("second out of range");
  std::string_view rest = text.substr(19);
  int64_t micros = 0;
  if (rest.size() >= 2 && (rest[0] == '.' || rest[0] == ',') && rest[1] >= '0' && rest[1] <= '9') {
    size_t n = 1;
    // ".5" adds 5 * 100000. After six digits the scale is 0, so further digits are read but cut
    // off, not rounded.
    int64_t scale = 100'000;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
      micros += (rest[n] - '0') * scale;
      scale /= 10;
      ++n;
    }
    rest.remove_prefix(n);
  }
  int64_t offset = 0;
  if (rest == "Z") {
    offset = 0;
  } else {
    int64_t oh = 0;
    int64_t om = 0;
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || !digitsAt(rest, 1, 2, oh) ||
        rest[3] != ':' || !digitsAt(rest, 4, 2, om)) {
      return fail("bad zone offset");
    }
    if (oh > 23 || om > 59) return fail("zone offset out of range");
    offset = (oh * 60 + om) * 60 * (rest[0] == '-' ? -1 : 1);
  }
  // Written only once the whole text has passed, so a failed parse leaves the caller's value
  // alone.
  if (utc_offset != nullptr) *utc_offset = seconds(offset);
  const int64_t days = daysFromCivil(date->year, date->month, date->day);
  // The offset is subtracted to reach UTC: 12:00 at +02:00 is 10:00 UTC.
  const int64_t unix = days * kSecondsPerDay + h * 3600 + mi * 60 + s - offset;
  return fromUnixMicros(unix * 1'000'000 + micros);
}

IsoWeek isoWeek(int64_t year, int month, int day) {
  const int64_t days = daysFromCivil(year, month, day);
  const int64_t monday_based = floorMod(days + 3, 7);  // 1970-01-01 was a Thursday
  // An ISO week belongs to the year that holds its Thursday. Friday 1 January 2021 has Thursday 31
  // December 2020, day 365 counted from 0, so it lies in week 365 / 7 + 1 = 53 of 2020.
  const int64_t thursday = days - monday_based + 3;
  const CalendarDate t = civilFromDays(thursday);
  const int64_t week = (thursday - daysFromCivil(t.year, 1, 1)) / 7 + 1;
  return IsoWeek{t.year, static_cast<int>(week)};
}

IsoWeek isoWeek(Instant t, TimeZone zone) {
  const LocalTime lt = localTime(t, zone);
  return isoWeek(lt.year, lt.month, lt.day);
}

std::string formatDate(const CalendarDate& d) {
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

std::string formatDate(Instant t, TimeZone zone) {
  const LocalTime lt = localTime(t, zone);
  return formatDate(CalendarDate{lt.year, lt.month, lt.day});
}

Result<CalendarDate> parseDate(std::string_view text) {
  // parseDatePart ignores what follows the tenth character, so the exact length is checked here.
  if (text.size() != 10) return errorf("parsing date \"{}\": not a YYYY-MM-DD date", text);
  Result<CalendarDate> d = parseDatePart(text);
  if (!d) return errorf("parsing date \"{}\": {}", text, d.error().message);
  return d;
}

namespace {

// The first instant of day `day` of January of `year` in `zone`; days past the month's end carry
// on into the following months. Noon lies inside its day whatever the zone does at midnight.
Instant startOfJanuaryDay(int64_t year, int64_t day, TimeZone zone) {
  return localMidnight(makeTime(year, 1, day, 12, 0, 0, 0, zone), zone);
}

}  // namespace

Interval localDay(const CalendarDate& d, TimeZone zone) {
  // Days are numbered from 1 January so that the next day needs no month arithmetic: 31 December
  // 2023 has offset 364, and its end, January day 366, is 1 January 2024.
  const int64_t offset = daysFromCivil(d.year, d.month, d.day) - daysFromCivil(d.year, 1, 1);
  return Interval{startOfJanuaryDay(d.year, offset + 1, zone),
                  startOfJanuaryDay(d.year, offset + 2, zone)};
}

Interval localIsoWeek(IsoWeek w, TimeZone zone) {
  // Week 1 is the week of 4 January.
  const int64_t jan4_from_monday = floorMod(daysFromCivil(w.year, 1, 4) + 3, 7);
  // Can be 0 or negative, which makeTime carries back into December: 4 January 2020 was a
  // Saturday, so week 1 starts on January day 4 - 5 = -1, 30 December 2019.
  const int64_t monday = 4 - jan4_from_monday + 7 * (static_cast<int64_t>(w.week) - 1);
  return Interval{startOfJanuaryDay(w.year, monday, zone),
                  startOfJanuaryDay(w.year, monday + 7, zone)};
}

}  // namespace zentrik::platform

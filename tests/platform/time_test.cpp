#include "platform/time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentrik::platform {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::seconds;

TimeZone zone(const char* name) {
  Result<TimeZone> z = loadZone(name);
  EXPECT_TRUE(z) << name;
  return z ? *z : utcZone();
}

Instant at(std::string_view rfc3339) {
  Result<Instant> t = parseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t ? *t : Instant{};
}

TEST(TimeZoneTest, LoadsIanaNamesEmptyIsUtcUnknownFails) {
  EXPECT_EQ(*loadZone(""), utcZone());
  EXPECT_EQ(*loadZone("UTC"), utcZone());
  EXPECT_TRUE(loadZone("Europe/Moscow"));
  EXPECT_EQ(loadZone("Mars/Olympus").error().message, "unknown time zone Mars/Olympus");
  EXPECT_FALSE(loadZone("../../etc/passwd"));
  EXPECT_FALSE(loadZone("europe/moscow"));
  const LocalTime lt = localTime(nowIn(zone("Europe/Moscow")).instant, zone("Europe/Moscow"));
  EXPECT_EQ(lt.utc_offset, hours(3));
}

TEST(TimeZoneTest, LocalMidnightAcrossDstChanges) {
  struct Case {
    const char* zone;
    const char* instant;
    const char* midnight;
  };
  const std::vector<Case> cases = {
      // New York springs forward at 02:00 on 2024-03-10 and falls back on 2024-11-03.
      {"America/New_York", "2024-03-10T19:00:00Z", "2024-03-10T00:00:00-05:00"},
      {"America/New_York", "2024-03-11T03:59:59Z", "2024-03-10T00:00:00-05:00"},
      {"America/New_York", "2024-03-11T04:00:00Z", "2024-03-11T00:00:00-04:00"},
      {"America/New_York", "2024-11-03T12:00:00-05:00", "2024-11-03T00:00:00-04:00"},
      {"America/New_York", "2024-11-04T00:30:00-05:00", "2024-11-04T00:00:00-05:00"},
      // Moscow kept summer time until 2011: 2010-03-28 02:00 -> 03:00, 2010-10-31 03:00 -> 02:00.
      {"Europe/Moscow", "2010-03-28T12:00:00+04:00", "2010-03-28T00:00:00+03:00"},
      {"Europe/Moscow", "2010-10-31T12:00:00+03:00", "2010-10-31T00:00:00+04:00"},
      {"Europe/Moscow", "2024-06-01T23:59:59+03:00", "2024-06-01T00:00:00+03:00"},
      {"Europe/Moscow", "2024-06-01T21:00:00Z", "2024-06-02T00:00:00+03:00"},
      // Sao Paulo's clocks skipped 2018-11-04 00:00: the day began at 01:00 -02.
      {"America/Sao_Paulo", "2018-11-04T10:00:00-02:00", "2018-11-04T01:00:00-02:00"},
      {"UTC", "2024-01-01T23:59:59.999999Z", "2024-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    TimeZone z = zone(c.zone);
    EXPECT_EQ(formatRFC3339(localMidnight(at(c.instant), z), z), c.midnight)
        << c.zone << " " << c.instant;
  }
  // The day of a spring-forward change is 23 hours long.
  TimeZone ny = zone("America/New_York");
  const Instant day = localMidnight(at("2024-03-10T12:00:00-04:00"), ny);
  const Instant next = localMidnight(day + hours(24), ny);
  EXPECT_EQ(next - day, hours(23));
}

TEST(TimeZoneTest, LocalDaysAndIsoWeeksAsSpansOfInstants) {
  struct DayCase {
    const char* zone;
    CalendarDate day;
    const char* start;
    const char* end;
  };
  const std::vector<DayCase> days = {
      {"America/New_York", {2024, 3, 10}, "2024-03-10T00:00:00-05:00", "2024-03-11T00:00:00-04:00"},
      {"America/New_York", {2024, 11, 3}, "2024-11-03T00:00:00-04:00", "2024-11-04T00:00:00-05:00"},
      {"Europe/Moscow", {2024, 12, 31}, "2024-12-31T00:00:00+03:00", "2025-01-01T00:00:00+03:00"},
      {"Europe/Moscow", {2010, 3, 28}, "2010-03-28T00:00:00+03:00", "2010-03-29T00:00:00+04:00"},
      {"America/Sao_Paulo",
       {2018, 11, 4},
       "2018-11-04T01:00:00-02:00",
       "2018-11-05T00:00:00-02:00"},
      {"UTC", {2024, 2, 29}, "2024-02-29T00:00:00Z", "2024-03-01T00:00:00Z"},
  };
  for (const DayCase& c : days) {
    TimeZone z = zone(c.zone);
    const Interval span = localDay(c.day, z);
    EXPECT_EQ(formatRFC3339(span.start, z), c.start) << c.zone << " " << formatDate(c.day);
    EXPECT_EQ(formatRFC3339(span.end, z), c.end) << c.zone << " " << formatDate(c.day);
  }

  struct WeekCase {
    const char* zone;
    IsoWeek week;
    const char* start;
    const char* end;
  };
  const std::vector<WeekCase> weeks = {
      // Week 1 of 2025 begins in December 2024; 2020 has a week 53 that ends in January 2021.
      {"Europe/Moscow", {2025, 1}, "2024-12-30T00:00:00+03:00", "2025-01-06T00:00:00+03:00"},
      {"Europe/Moscow", {2024, 52}, "2024-12-23T00:00:00+03:00", "2024-12-30T00:00:00+03:00"},
      {"UTC", {2020, 53}, "2020-12-28T00:00:00Z", "2021-01-04T00:00:00Z"},
      {"UTC", {2021, 1}, "2021-01-04T00:00:00Z", "2021-01-11T00:00:00Z"},
      {"UTC", {2026, 1}, "2025-12-29T00:00:00Z", "2026-01-05T00:00:00Z"},
      // A week that holds a change of offset is an hour shorter or longer.
      {"America/New_York", {2024, 10}, "2024-03-04T00:00:00-05:00", "2024-03-11T00:00:00-04:00"},
      {"America/New_York", {2024, 44}, "2024-10-28T00:00:00-04:00", "2024-11-04T00:00:00-05:00"},
  };
  for (const WeekCase& c : weeks) {
    TimeZone z = zone(c.zone);
    const Interval span = localIsoWeek(c.week, z);
    EXPECT_EQ(formatRFC3339(span.start, z), c.start) << c.zone << " " << c.week.week;
    EXPECT_EQ(formatRFC3339(span.end, z), c.end) << c.zone << " " << c.week.week;
    // Every instant of the span is a day of that week, and the instants beside it are not.
    EXPECT_EQ(isoWeek(span.start, z), c.week);
    EXPECT_EQ(isoWeek(span.end - microseconds(1), z), c.week);
    EXPECT_NE(isoWeek(span.start - microseconds(1), z), c.week);
    EXPECT_NE(isoWeek(span.end, z), c.week);
  }
}

TEST(TimeZoneTest, CalendarArithmeticNormalisesOverflow) {
  struct Case {
    const char* zone;
    const char* from;
    int years, months, days;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"UTC", "2023-01-31T10:00:00Z", 0, 1, 0, "2023-03-03T10:00:00Z"},
      {"UTC", "2024-01-31T10:00:00Z", 0, 1, 0, "2024-03-02T10:00:00Z"},
      {"UTC", "2024-02-29T00:00:00Z", 1, 0, 0, "2025-03-01T00:00:00Z"},
      {"UTC", "2024-03-31T00:00:00Z", 0, -1, 0, "2024-03-02T00:00:00Z"},
      {"UTC", "2024-12-31T08:00:00Z", 0, 0, 1, "2025-01-01T08:00:00Z"},
      {"UTC", "2024-01-01T00:00:00Z", 0, 0, -1, "2023-12-31T00:00:00Z"},
      {"UTC", "2024-01-15T00:00:00Z", 0, 25, 0, "2026-02-15T00:00:00Z"},
      {"UTC", "2024-01-15T00:00:00.5Z", 0, 0, 365, "2025-01-14T00:00:00.5Z"},
      // The wall time is kept across a DST change, so the step is 23 hours here.
      {"America/New_York", "2024-03-09T12:00:00-05:00", 0, 0, 1, "2024-03-10T12:00:00-04:00"},
      {"Europe/Moscow", "2010-10-30T12:00:00+04:00", 0, 0, 1, "2010-10-31T12:00:00+03:00"},
  };
  for (const Case& c : cases) {
    TimeZone z = zone(c.zone);
    EXPECT_EQ(formatRFC3339(addDate(at(c.from), z, c.years, c.months, c.days), z), c.want)
        << c.zone << " " << c.from;
  }
}

TEST(TimeZoneTest, WallTimesInDstGapsAndOverlaps) {
  TimeZone ny = zone("America/New_York");
  TimeZone msk = zone("Europe/Moscow");
  // Skipped 02:30 takes the offset from before the jump in New York...
  EXPECT_EQ(formatRFC3339(makeTime(2024, 3, 10, 2, 30, 0, 0, ny), utcZone()),
            "2024-03-10T06:30:00Z");
  // ...and from after it in Moscow, the offset lookup being done at the wall time read as UTC.
  EXPECT_EQ(formatRFC3339(makeTime(2010, 3, 28, 2, 30, 0, 0, msk), msk),
            "2010-03-28T03:30:00+04:00");
  // Repeated 01:30 in New York is the first (daylight) one.
  EXPECT_EQ(formatRFC3339(makeTime(2024, 11, 3, 1, 30, 0, 0, ny), ny), "2024-11-03T01:30:00-04:00");
  // Out-of-range fields carry over.
  EXPECT_EQ(formatRFC3339(makeTime(2024, 13, 0, 24, 0, 60, 1'500'000, utcZone()), utcZone()),
            "2025-01-01T00:01:01.5Z");
  EXPECT_EQ(makeTime(1'000'000'000'000LL, 1, 1, 0, 0, 0, 0, ny), Instant::max());
}

TEST(TimeZoneTest, YearsPastTheZoneFilesFollowTheirFooterRule) {
  struct Case {
    const char* zone;
    const char* utc;
    const char* local;
  };
  // Transitions of 2050, as the system's zdump reports them.
  const std::vector<Case> cases = {
      {"America/New_York", "2050-03-13T06:59:59Z", "2050-03-13T01:59:59-05:00"},
      {"America/New_York", "2050-03-13T07:00:00Z", "2050-03-13T03:00:00-04:00"},
      {"America/New_York", "2050-11-06T05:59:59Z", "2050-11-06T01:59:59-04:00"},
      {"America/New_York", "2050-11-06T06:00:00Z", "2050-11-06T01:00:00-05:00"},
      {"America/New_York", "2038-01-01T00:00:00Z", "2037-12-31T19:00:00-05:00"},
      {"Australia/Sydney", "2050-04-02T15:59:59Z", "2050-04-03T02:59:59+11:00"},
      {"Australia/Sydney", "2050-04-02T16:00:00Z", "2050-04-03T02:00:00+10:00"},
      {"Australia/Sydney", "2050-10-01T16:00:00Z", "2050-10-02T03:00:00+11:00"},
      {"Europe/Dublin", "2050-03-27T00:59:59Z", "2050-03-27T00:59:59Z"},
      {"Europe/Dublin", "2050-03-27T01:00:00Z", "2050-03-27T02:00:00+01:00"},
      {"Asia/Jerusalem", "2050-03-24T23:59:59Z", "2050-03-25T01:59:59+02:00"},
      {"Asia/Jerusalem", "2050-03-25T00:00:00Z", "2050-03-25T03:00:00+03:00"},
      {"Australia/Lord_Howe", "2050-04-02T14:59:59Z", "2050-04-03T01:59:59+11:00"},
      {"Australia/Lord_Howe", "2050-04-02T15:00:00Z", "2050-04-03T01:30:00+10:30"},
      {"Europe/Moscow", "2050-07-01T00:00:00Z", "2050-07-01T03:00:00+03:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatRFC3339(at(c.utc), zone(c.zone)), c.local) << c.zone << " " << c.utc;
  }
  TimeZone ny = zone("America/New_York");
  EXPECT_EQ(formatRFC3339(makeTime(2050, 3, 13, 2, 30, 0, 0, ny), utcZone()),
            "2050-03-13T06:30:00Z");
  EXPECT_EQ(formatRFC3339(addDate(at("2050-03-12T12:00:00-05:00"), ny, 0, 0, 1), ny),
            "2050-03-13T12:00:00-04:00");
}

TEST(TimeFormatTest, Rfc3339Output) {
  const Instant t = at("2024-03-10T07:05:09.120000Z");
  EXPECT_EQ(formatRFC3339(t, utcZone()), "2024-03-10T07:05:09.12Z");
  EXPECT_EQ(formatRFC3339Seconds(t, utcZone()), "2024-03-10T07:05:09Z");
  EXPECT_EQ(formatRFC3339(t, zone("Europe/Moscow")), "2024-03-10T10:05:09.12+03:00");
  EXPECT_EQ(formatRFC3339(t, zone("America/New_York")), "2024-03-10T03:05:09.12-04:00");
  EXPECT_EQ(formatRFC3339(t, zone("Asia/Kolkata")), "2024-03-10T12:35:09.12+05:30");
  EXPECT_EQ(formatRFC3339(t, seconds(-(9 * 3600 + 30 * 60))), "2024-03-09T21:35:09.12-09:30");
  EXPECT_EQ(formatRFC3339(ZonedTime{at("2024-01-01T00:00:00Z"), zone("UTC")}),
            "2024-01-01T00:00:00Z");
  EXPECT_EQ(formatRFC3339(at("1969-12-31T23:59:59.000001Z"), utcZone()),
            "1969-12-31T23:59:59.000001Z");
}

TEST(TimeFormatTest, Rfc3339Parsing) {
  struct Case {
    std::string in;
    std::string utc;  // empty: refused
    int64_t offset_seconds = 0;
  };
  const std::vector<Case> cases = {
      {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05+03:00", "2024-01-02T00:04:05Z", 3 * 3600},
      {"2024-01-02T03:04:05-09:30", "2024-01-02T12:34:05Z", -(9 * 3600 + 1800)},
      {"2024-01-02T03:04:05.5Z", "2024-01-02T03:04:05.5Z"},
      {"2024-01-02T03:04:05,25Z", "2024-01-02T03:04:05.25Z"},
      {"2024-01-02T03:04:05.123456789Z", "2024-01-02T03:04:05.123456Z"},
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"2023-02-29T00:00:00Z", ""},
      {"2024-13-01T00:00:00Z", ""},
      {"2024-00-01T00:00:00Z", ""},
      {"2024-01-02T24:00:00Z", ""},
      {"2024-01-02T23:60:00Z", ""},
      {"2024-01-02T23:59:60Z", ""},
      {"2024-01-02t03:04:05Z", ""},
      {"2024-01-02T03:04:05z", ""},
      {"2024-01-02 03:04:05Z", ""},
      {"2024-01-02T03:04:05", ""},
      {"2024-01-02T03:04:05+0300", ""},
      {"2024-01-02T03:04:05+24:00", ""},
      {"2024-01-02T03:04:05.Z", ""},
      {"2024-1-02T03:04:05Z", ""},
      {"2024-01-02T03:04:05Z ", ""},
      {"2024-01-02", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    seconds offset{-1};
    Result<Instant> t = parseRFC3339(c.in, &offset);
    if (c.utc.empty()) {
      EXPECT_FALSE(t) << c.in;
      continue;
    }
    ASSERT_TRUE(t) << c.in << ": " << t.error().message;
    EXPECT_EQ(formatRFC3339(*t, utcZone()), c.utc) << c.in;
    EXPECT_EQ(offset.count(), c.offset_seconds) << c.in;
  }
}

TEST(TimeFormatTest, IsoWeeksAroundNewYear) {
  struct Case {
    int64_t y;
    int m, d;
    IsoWeek want;
  };
  const std::vector<Case> cases = {
      {2023, 1, 1, {2022, 52}},   {2023, 1, 2, {2023, 1}},    {2023, 12, 31, {2023, 52}},
      {2024, 1, 1, {2024, 1}},    {2024, 12, 29, {2024, 52}}, {2024, 12, 30, {2025, 1}},
      {2025, 1, 1, {2025, 1}},    {2025, 1, 5, {2025, 1}},    {2025, 1, 6, {2025, 2}},
      {2020, 12, 31, {2020, 53}}, {2021, 1, 3, {2020, 53}},   {2026, 12, 31, {2026, 53}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isoWeek(c.y, c.m, c.d), c.want) << c.y << "-" << c.m << "-" << c.d;
  }
  // The week follows the calendar day in the zone, not in UTC.
  const Instant t = at("2024-12-29T22:00:00Z");
  EXPECT_EQ(isoWeek(t, utcZone()), (IsoWeek{2024, 52}));
  EXPECT_EQ(isoWeek(t, zone("Europe/Moscow")), (IsoWeek{2025, 1}));
  EXPECT_LT((IsoWeek{2024, 52}), (IsoWeek{2025, 1}));
}

TEST(TimeFormatTest, CalendarDates) {
  const Instant t = at("2024-12-31T22:30:00Z");
  EXPECT_EQ(formatDate(t, utcZone()), "2024-12-31");
  EXPECT_EQ(formatDate(t, zone("Europe/Moscow")), "2025-01-01");
  EXPECT_EQ(formatDate(CalendarDate{7, 3, 9}), "0007-03-09");
  EXPECT_EQ(*parseDate("2024-02-29"), (CalendarDate{2024, 2, 29}));
  for (const char* bad : {"2023-02-29", "2024-2-29", "2024-02-29T00:00:00Z", "24-02-29",
                          "2024/02/29", "2024-04-31", ""}) {
    EXPECT_FALSE(parseDate(bad)) << bad;
  }
  const LocalTime lt = localTime(at("2024-03-10T12:00:00Z"), utcZone());
  EXPECT_EQ(lt.weekday, 0);  // a Sunday
}

}  // namespace
}  // namespace zentrik::platform

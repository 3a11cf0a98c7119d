/*
 * Pins down how a repetition text and a starting moment give the next show time. One function
 * reads a distance such as "2 wks", the other a calendar spot such as "15 month"; both answer with
 * the start of a local day, except where hours, minutes or a clock time are added. Rows build
 * their start with at() and turn the optional result into text with show(), so the instant and its
 * UTC offset are compared at once. LogCapture takes over the log sink while it lives, which both
 * keeps output quiet and lets tests compare log lines.
 */
#include "tasks/repetition.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/time.h"

namespace zentrik::tasks {
namespace {

using platform::ZonedTime;

// Takes wall-clock parts in the named zone. The default of 10:00 is deliberately not midnight, so
// a result counted from the start time itself would show up as wrong. locate_zone throws on an
// unknown name, and the zone it returns belongs to the library's database, so nobody here frees
// it.
ZonedTime at(const char* tz, int y, int mo, int d, int h = 10, int mi = 0) {
  const date::time_zone* zone = date::locate_zone(tz);
  return ZonedTime{platform::makeTime(y, mo, d, h, mi, 0, 0, zone), zone};
}

// Maps an empty result to a word that no timestamp can equal, so a row can expect either outcome
// as plain text.
std::string show(const std::optional<ZonedTime>& t) {
  return t ? platform::formatRFC3339(*t) : std::string("nothing");
}

// The sink holds a pointer to this object, so it must not be copied or moved while installed. Two
// must not be alive at once either: the second takes the lines from the first, and the first one
// destroyed removes the sink for both.
class LogCapture {
 public:
  LogCapture() {
    // Copies each line into a std::string, because the view need not stay valid after the call.
    platform::setLogSink([this](std::string_view l) { lines.emplace_back(l); });
  }
  // The destructor body runs before members are destroyed, so the sink is gone before lines is.
  ~LogCapture() { platform::setLogSink(nullptr); }
  std::vector<std::string> lines;
};

struct Case {
  const char* rule;
  ZonedTime from;
  // RFC 3339 text; its offset shows on which side of a clock change the result falls.
  const char* want;
};

// The start is first taken back to 00:00 of its local day and the units are added from there. So
// "1 day" from 23:59 on 4 March gives 5 March 00:00, one minute later, and "12 hours" from 15:00
// gives noon of the same day.
TEST(RepetitionPeriodTest, UnitsCountFromTheMidnightOfTheDay) {
  LogCapture quiet;
  // Worked rows: 31 January 2023 plus a month is 31 February, three days past the 28th, hence 3
  // March; in leap year 2024 it is 2 March. In New York on 10 March 2024 the hour from 02:00 is
  // skipped, so three elapsed hours end at 04:00. On 3 November an hour repeats, so two elapsed
  // hours end at the second 01:00, with offset -05:00.
  const std::vector<Case> cases = {
      // 4 March 2024 is a Monday.
      {"7 days", at("Europe/Moscow", 2024, 3, 4), "2024-03-11T00:00:00+03:00"},
      {"1 week", at("Europe/Moscow", 2024, 3, 4), "2024-03-11T00:00:00+03:00"},
      {"2 wks", at("Europe/Moscow", 2024, 3, 4), "2024-03-18T00:00:00+03:00"},
      {"1 day", at("Europe/Moscow", 2024, 3, 4, 23, 59), "2024-03-05T00:00:00+03:00"},
      {"-1 days", at("Europe/Moscow", 2024, 3, 4), "2024-03-03T00:00:00+03:00"},
      {"0 days", at("Europe/Moscow", 2024, 3, 4), "2024-03-04T00:00:00+03:00"},
      {"+2 days", at("Europe/Moscow", 2024, 3, 4), "2024-03-06T00:00:00+03:00"},
      // Minutes and hours are elapsed time from the midnight, so they may lie before fromDate.
      {"2 Hours", at("Europe/Moscow", 2024, 3, 4), "2024-03-04T02:00:00+03:00"},
      {"12 hours", at("Europe/Moscow", 2024, 3, 4, 15), "2024-03-04T12:00:00+03:00"},
      {"90 mins", at("Europe/Moscow", 2024, 3, 4), "2024-03-04T01:30:00+03:00"},
      {"1 hr", at("Europe/Moscow", 2024, 3, 4), "2024-03-04T01:00:00+03:00"},
      // Calendar months and years roll a missing day over into the next month.
      {"1 mon", at("Europe/Moscow", 2023, 1, 31), "2023-03-03T00:00:00+03:00"},
      {"1 mon", at("Europe/Moscow", 2024, 1, 31), "2024-03-02T00:00:00+03:00"},
      {"1 month", at("Europe/Moscow", 2024, 3, 31), "2024-05-01T00:00:00+03:00"},
      {"3 mons", at("Europe/Moscow", 2024, 11, 15), "2025-02-15T00:00:00+03:00"},
      {"1 year", at("Europe/Moscow", 2024, 2, 29), "2025-03-01T00:00:00+03:00"},
      {"2 yrs", at("Europe/Moscow", 2024, 5, 5), "2026-05-05T00:00:00+03:00"},
      {"3 days trailing words", at("Europe/Moscow", 2024, 3, 4), "2024-03-07T00:00:00+03:00"},
      {"2\u00A0days", at("Europe/Moscow", 2024, 3, 4), "2024-03-06T00:00:00+03:00"},
      // Across DST changes calendar days keep 00:00 local, hours stay elapsed time.
      {"1 day", at("America/New_York", 2024, 3, 9), "2024-03-10T00:00:00-05:00"},
      {"1 day", at("America/New_York", 2024, 3, 10, 12), "2024-03-11T00:00:00-04:00"},
      {"7 days", at("America/New_York", 2024, 11, 1), "2024-11-08T00:00:00-05:00"},
      {"3 hours", at("America/New_York", 2024, 3, 10), "2024-03-10T04:00:00-04:00"},
      {"2 hours", at("America/New_York", 2024, 11, 3), "2024-11-03T01:00:00-05:00"},
      {"1 mon", at("America/New_York", 2024, 2, 15), "2024-03-15T00:00:00-04:00"},
      {"3 hours", at("Europe/Berlin", 2024, 3, 31), "2024-03-31T04:00:00+02:00"},
      {"1 day", at("Europe/Berlin", 2024, 3, 30), "2024-03-31T00:00:00+01:00"},
      {"1 day", at("Europe/Berlin", 2024, 10, 26), "2024-10-27T00:00:00+02:00"},
  };
  for (const Case& c : cases) {
    // The message names the start as well as the rule, because rules such as "1 day" appear with
    // several starts.
    EXPECT_EQ(show(calculateNextShowAtFromRepetitionPeriod(c.rule, c.from)), c.want)
        << c.rule << " from " << platform::formatRFC3339(c.from);
  }
}

// Pieces are applied one after the other, each to the result of the one before. From 29 February
// 2024, "1 year 1 mon" passes through 1 March 2025 to 1 April; a single step of 13 months would
// end on 29 March.
TEST(RepetitionPeriodTest, DatabaseIntervalTextAddsEveryPieceInOrder) {
  LogCapture quiet;
  // A leading minus covers the whole clock part: -01:30:00 from midnight is 22:30 the day before.
  // Hours may exceed 24, so 26:00:00 is 02:00 on the next day, and fractions of a second are kept.
  const std::vector<Case> cases = {
      {"1 year 2 mons", at("Europe/Moscow", 2024, 1, 15), "2025-03-15T00:00:00+03:00"},
      // One year first (29 Feb -> 1 Mar 2025), then one month.
      {"1 year 1 mon", at("Europe/Moscow", 2024, 2, 29), "2025-04-01T00:00:00+03:00"},
      {"1 day 02:00:00", at("Europe/Moscow", 2024, 3, 4, 15), "2024-03-05T02:00:00+03:00"},
      {"01:00:00", at("Europe/Moscow", 2024, 3, 4, 15), "2024-03-04T01:00:00+03:00"},
      {"00:30:00", at("Europe/Moscow", 2024, 3, 4), "2024-03-04T00:30:00+03:00"},
      {"26:00:00", at("Europe/Moscow", 2024, 3, 4), "2024-03-05T02:00:00+03:00"},
      {"-01:30:00", at("Europe/Moscow", 2024, 3, 4), "2024-03-03T22:30:00+03:00"},
      {"00:00:01.5", at("UTC", 2024, 3, 4), "2024-03-04T00:00:01.5Z"},
      {"-1 days -02:00:00", at("Europe/Moscow", 2024, 3, 4), "2024-03-02T22:00:00+03:00"},
      {"1 mon -3 days", at("Europe/Moscow", 2024, 1, 31), "2024-02-28T00:00:00+03:00"},
      {"1 year 2 mons 3 days 04:05:06", at("UTC", 2024, 1, 1), "2025-03-04T04:05:06Z"},
      // "1 day" then 02:30 of elapsed time lands after New York's skipped hour.
      {"1 day 02:30:00", at("America/New_York", 2024, 3, 9), "2024-03-10T03:30:00-04:00"},
      {"1 day 05:00:00", at("Europe/Berlin", 2024, 3, 30), "2024-03-31T06:00:00+02:00"},
      // An unknown piece ends the reading; what came before stands.
      {"1 day 3 x", at("Europe/Moscow", 2024, 3, 4), "2024-03-05T00:00:00+03:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(calculateNextShowAtFromRepetitionPeriod(c.rule, c.from)), c.want)
        << c.rule << " from " << platform::formatRFC3339(c.from);
  }
}

// The log lines show how far the reading got: no number and unit pair, a number that does not
// parse, or a unit that is not known. An empty text stops before any logging.
TEST(RepetitionPeriodTest, UnreadableTextsGiveNothingWithTheirLogLines) {
  struct LogCase {
    const char* rule;
    // The complete list in order; an extra line fails the row just as a missing one does.
    std::vector<std::string> logs;
  };
  // "00:00:00" alone gives nothing, although "0 days" gives midnight, and "seconds" is no unit
  // although clock parts carry seconds. The values near the int64 limits do parse, but a step such
  // as weeks to days would overflow, so they must end as nothing. In the last row the readable "1
  // day" does not survive an oversized second piece, unlike before an unknown piece.
  const std::vector<LogCase> cases = {
      {"", {}},
      {"   ", {"calculateNextShowAtFromRepetitionPeriod: invalid format, parts=[]"}},
      {"\u00A0\u3000", {"calculateNextShowAtFromRepetitionPeriod: invalid format, parts=[]"}},
      {"00:00:00", {"calculateNextShowAtFromRepetitionPeriod: invalid format, parts=[00:00:00]"}},
      {"days", {"calculateNextShowAtFromRepetitionPeriod: invalid format, parts=[days]"}},
      {"3 d",
       {"calculateNextShowAtFromRepetitionPeriod: value=3, unit='d'",
        "calculateNextShowAtFromRepetitionPeriod: unknown unit 'd'"}},
      {"2 seconds",
       {"calculateNextShowAtFromRepetitionPeriod: value=2, unit='seconds'",
        "calculateNextShowAtFromRepetitionPeriod: unknown unit 'seconds'"}},
      {"abc days",
       {"calculateNextShowAtFromRepetitionPeriod: failed to parse value 'abc': parsing \"abc\": "
        "invalid syntax"}},
      {"1.5 days",
       {"calculateNextShowAtFromRepetitionPeriod: failed to parse value '1.5': parsing \"1.5\": "
        "invalid syntax"}},
      {"99999999999999999999 days",
       {"calculateNextShowAtFromRepetitionPeriod: failed to parse value '99999999999999999999': "
        "parsing \"99999999999999999999\": value out of range"}},
      // Readable, but far outside any timestamp the database could store.
      {"300000 years", {"calculateNextShowAtFromRepetitionPeriod: value=300000, unit='years'"}},
      {"-7000 yrs", {"calculateNextShowAtFromRepetitionPeriod: value=-7000, unit='yrs'"}},
      {"9223372036854775807 hours",
       {"calculateNextShowAtFromRepetitionPeriod: value=9223372036854775807, unit='hours'"}},
      {"-9223372036854775808 days",
       {"calculateNextShowAtFromRepetitionPeriod: value=-9223372036854775808, unit='days'"}},
      {"-9223372036854775808 weeks",
       {"calculateNextShowAtFromRepetitionPeriod: value=-9223372036854775808, unit='weeks'"}},
      {"-9223372036854775808 mins",
       {"calculateNextShowAtFromRepetitionPeriod: value=-9223372036854775808, unit='mins'"}},
      {"1 day 99999999999:00:00", {"calculateNextShowAtFromRepetitionPeriod: value=1, unit='day'"}},
  };
  for (const LogCase& c : cases) {
    // Created inside the loop so that each row starts with no lines from the row before.
    LogCapture logs;
    EXPECT_EQ(show(calculateNextShowAtFromRepetitionPeriod(c.rule, at("UTC", 2024, 3, 4))),
              "nothing")
        << c.rule;
    EXPECT_EQ(logs.lines, c.logs) << c.rule;
  }
}

// A month step writes a second line with its result. The plural "months" is logged even for 1, and
// the time is printed with offset and zone abbreviation, not in the form show() uses.
TEST(RepetitionPeriodTest, MonthStepLogsItsResult) {
  LogCapture logs;
  auto next = calculateNextShowAtFromRepetitionPeriod("1 mon", at("Europe/Moscow", 2023, 1, 31));
  EXPECT_EQ(show(next), "2023-03-03T00:00:00+03:00");
  EXPECT_EQ(logs.lines,
            (std::vector<std::string>{
                "calculateNextShowAtFromRepetitionPeriod: value=1, unit='mon'",
                "calculateNextShowAtFromRepetitionPeriod: added 1 months, result=2023-03-03 "
                "00:00:00 +0300 MSK"}));
}

// Each rule looks ahead from tomorrow, so the start day is not chosen again: "15 month" on 15
// January gives 15 February. Month and year rules may land on tomorrow itself, as "16 month" does
// there. The week rule may not: on Monday 4 March "2 week" skips Tuesday the 5th and gives the
// 12th. Weekdays run from 1 for Monday to 7 for Sunday.
TEST(RepetitionDateTest, WeekMonthAndYearRules) {
  // A day the month lacks is handled in two ways. The month rule falls back to the last day, so
  // "31 month" gives 28 February in 2023. The year rule rolls over, so "02-30 year" gives 2 March
  // in 2023 and 1 March in 2024.
  const std::vector<Case> cases = {
      // Week: the first such weekday after tomorrow; 4 March 2024 is a Monday.
      {"1 week", at("Europe/Moscow", 2024, 3, 4), "2024-03-11T00:00:00+03:00"},
      {"2 week", at("Europe/Moscow", 2024, 3, 4), "2024-03-12T00:00:00+03:00"},
      {"3 week", at("Europe/Moscow", 2024, 3, 4), "2024-03-06T00:00:00+03:00"},
      {"7 week", at("Europe/Moscow", 2024, 3, 4), "2024-03-10T00:00:00+03:00"},
      {"1 WEEK", at("Europe/Moscow", 2024, 3, 10, 23, 59), "2024-03-18T00:00:00+03:00"},
      {"1 week", at("America/New_York", 2024, 3, 4), "2024-03-11T00:00:00-04:00"},
      // Any Unicode white space separates the fields (a phone's no-break space, say).
      {"3\u00A0week", at("Europe/Moscow", 2024, 3, 4), "2024-03-06T00:00:00+03:00"},
      {"3 week\u3000", at("Europe/Moscow", 2024, 3, 4), "2024-03-06T00:00:00+03:00"},
      {"10\u2003month", at("Europe/Moscow", 2024, 1, 15), "2024-02-10T00:00:00+03:00"},
      // Month: the day in tomorrow's month, or the next month when that day has passed.
      {"31 month", at("Europe/Moscow", 2023, 1, 31), "2023-02-28T00:00:00+03:00"},
      {"31 month", at("Europe/Moscow", 2024, 1, 31), "2024-02-29T00:00:00+03:00"},
      {"31 month", at("Europe/Moscow", 2024, 4, 2), "2024-04-30T00:00:00+03:00"},
      {"10 month", at("Europe/Moscow", 2024, 1, 15), "2024-02-10T00:00:00+03:00"},
      {"16 month", at("Europe/Moscow", 2024, 1, 15), "2024-01-16T00:00:00+03:00"},
      {"15 month", at("Europe/Moscow", 2024, 1, 15), "2024-02-15T00:00:00+03:00"},
      {"1 month", at("Europe/Moscow", 2024, 12, 31), "2025-01-01T00:00:00+03:00"},
      {"1 month", at("America/New_York", 2024, 10, 31), "2024-11-01T00:00:00-04:00"},
      // Year: MM-DD in tomorrow's year, else a year later; a missing day rolls over.
      {"12-31 year", at("Europe/Moscow", 2024, 12, 31), "2025-12-31T00:00:00+03:00"},
      {"01-01 year", at("Europe/Moscow", 2024, 12, 31), "2025-01-01T00:00:00+03:00"},
      {"02-29 year", at("Europe/Moscow", 2023, 2, 28), "2023-03-01T00:00:00+03:00"},
      {"02-29 year", at("Europe/Moscow", 2024, 1, 10), "2024-02-29T00:00:00+03:00"},
      {"02-30 year", at("Europe/Moscow", 2023, 1, 10), "2023-03-02T00:00:00+03:00"},
      {"02-30 year", at("Europe/Moscow", 2024, 1, 10), "2024-03-01T00:00:00+03:00"},
      {"04-31 year", at("Europe/Moscow", 2024, 1, 10), "2024-05-01T00:00:00+03:00"},
      {"5-5 year", at("Europe/Moscow", 2024, 5, 5), "2025-05-05T00:00:00+03:00"},
      {"5-5 year", at("Europe/Moscow", 2024, 5, 4), "2024-05-05T00:00:00+03:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(calculateNextShowAtFromRepetitionDate(c.rule, c.from)), c.want)
        << c.rule << " from " << platform::formatRFC3339(c.from);
  }
}

// Unlike the period function, this one logs nothing for a rule it refuses, and it takes only
// singular units. Days are limited to 1 to 31 whatever the month, so "01-32" is refused here while
// "02-30" is accepted above.
TEST(RepetitionDateTest, UnreadableRulesGiveNothingSilently) {
  LogCapture logs;
  // C2 and A0 are the two UTF-8 bytes of the no-break space accepted in the other table; neither
  // separates fields on its own. U+200B has no width but does not count as Unicode white space.
  for (const char* rule : {"", "week", "0 week", "8 week", "1 weeks", "15 months", "0 month",
                           "32 month", "x month", "5-5-5 year", "13-01 year", "01-32 year",
                           "01-00 year", "0101 year", "-5-5 year", "1 fortnight",
                           // A broken byte is no white space.
                           "3\xA0week", "3\xC2week", "3\u200Bweek"}) {
    EXPECT_EQ(show(calculateNextShowAtFromRepetitionDate(rule, at("UTC", 2024, 3, 4))), "nothing")
        << rule;
  }
  // One capture spans the whole loop, so a line logged for any of the rules fails here.
  EXPECT_TRUE(logs.lines.empty());
}

// Reaches the day without a midnight in three ways: by adding a day, by a day-of-month rule, and
// by starting on that day.
TEST(RepetitionTest, SkippedMidnightIsTheMomentOfTheChange) {
  LogCapture quiet;
  // Clocks in Santiago jump from 00:00 to 01:00 on 8 September 2024: that day begins at 01:00 and
  // a rule landing on it must not fall back onto the evening before.
  EXPECT_EQ(
      show(calculateNextShowAtFromRepetitionPeriod("1 day", at("America/Santiago", 2024, 9, 7))),
      "2024-09-08T01:00:00-03:00");
  EXPECT_EQ(
      show(calculateNextShowAtFromRepetitionDate("8 month", at("America/Santiago", 2024, 9, 7))),
      "2024-09-08T01:00:00-03:00");
  // The start is already on the skipped day, so the step back to its beginning must itself stop at
  // 01:00.
  EXPECT_EQ(show(calculateNextShowAtFromRepetitionPeriod("0 days",
                                                         at("America/Santiago", 2024, 9, 8, 12))),
            "2024-09-08T01:00:00-03:00");
}

}  // namespace
}  // namespace zentrik::tasks

/*
 * Tests cron handling in three layers: parsing an expression, finding the next run in a time zone,
 * and a scheduler that posts due jobs to a WorkerPool. Expected runs are compared as RFC 3339
 * strings, so the UTC offset is checked along with the instant, which matters around clock
 * changes. Most scheduler tests call runDue with a chosen time instead of starting the scheduler,
 * and fix its clock where the first run must be predictable. Since jobs run on the pool, a test
 * has to call waitIdle before it reads what they did.
 */
#include "platform/cron.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/time.h"
#include "platform/worker_pool.h"

namespace zentrik::platform {
namespace {

using std::chrono::system_clock;

// locate_zone throws for an unknown name, so a null zone has to be passed explicitly where a test
// wants one.
const date::time_zone* zone(const char* name) { return date::locate_zone(name); }

// A wall time in a zone, read as an instant (for the test inputs only).
system_clock::time_point local(const char* tz, int y, int mo, int d, int h, int mi, int s = 0) {
  return makeTime(y, mo, d, h, mi, s, 0, zone(tz));
}

std::string rfc(std::chrono::sys_seconds t, const char* tz) {
  return formatRFC3339(Instant(t), zone(tz));
}

TEST(CronParseTest, RefusesMalformedExpressions) {
  // Covers wrong field counts, values out of range, broken lists, ranges and steps, and unknown
  // names. The last two are well formed but name dates that never come, such as 30 February, and
  // must be refused at parse time.
  const std::vector<std::string> bad = {
      "",
      "* * * *",
      "* * * * * *",
      "60 * * * *",
      "* 24 * * *",
      "* * 0 * *",
      "* * 32 * *",
      "* * * 0 *",
      "* * * 13 *",
      "* * * * 8",
      "*/0 * * * *",
      "*/61 * * * *",
      "5-1 * * * *",
      "1-2-3 * * * *",
      "1/2/3 * * * *",
      "a * * * *",
      "-1 * * * *",
      "1,,2 * * * *",
      "* * * foo *",
      "* * * * monday",
      "0 0 30 2 *",
      "0 0 31 4,6,9,11 *",
  };
  for (const std::string& e : bad) {
    Result<CronSchedule> s = CronSchedule::parse(e);
    EXPECT_FALSE(s.ok()) << "'" << e << "' parsed";
    if (!s.ok()) EXPECT_NE(s.error().message.find("invalid cron expression"), std::string::npos);
  }
  // "0 0 31 2 mon" is valid although 31 February never comes: with both day fields restricted
  // either may match, so it runs on Mondays in February.
  for (const char* good : {"0 6 * * 1", "59 23 * * *", "0 */4 * * *", "55 23 * * *", "50 23 * * *",
                           "0,30 9-17/2 1,15 jan-MAR Mon-fri", "0 0 * * 7", "5/15 * ? * *",
                           "0 0 29 2 *", "0 0 31 2 mon"}) {
    EXPECT_TRUE(CronSchedule::parse(good).ok()) << good;
  }
}

TEST(CronNextRunTest, NextRunInZone) {
  struct Case {
    const char* expr;
    const char* tz;
    // An instant, independent of tz. The repeated-hour case uses this: 06:20 UTC on 3 November is
    // 01:20 in New York for the second time, which a local wall time could not say clearly.
    system_clock::time_point after;
    const char* want;
  };
  const std::vector<Case> cases = {
      // Strictly after: a run exactly at `after` is not the next one.
      {"0 6 * * 1", "Europe/Moscow", local("Europe/Moscow", 2024, 3, 4, 6, 0),
       "2024-03-11T06:00:00+03:00"},
      {"0 6 * * 1", "Europe/Moscow", local("Europe/Moscow", 2024, 3, 4, 5, 59, 59),
       "2024-03-04T06:00:00+03:00"},
      {"59 23 * * *", "America/New_York", local("America/New_York", 2024, 12, 31, 23, 59, 30),
       "2025-01-01T23:59:00-05:00"},
      {"0 */4 * * *", "UTC", local("UTC", 2024, 1, 1, 1, 0), "2024-01-01T04:00:00Z"},
      {"0 */4 * * *", "UTC", local("UTC", 2024, 1, 1, 20, 0), "2024-01-02T00:00:00Z"},
      {"*/15 * * * *", "UTC", local("UTC", 2024, 1, 1, 10, 7, 12), "2024-01-01T10:15:00Z"},
      // Names, ranges and the weekday 7.
      {"0 9 * feb sun", "UTC", local("UTC", 2024, 1, 1, 0, 0), "2024-02-04T09:00:00Z"},
      {"0 0 * * 7", "UTC", local("UTC", 2024, 3, 4, 0, 0), "2024-03-10T00:00:00Z"},
      {"30 8 * * mon-fri", "UTC", local("UTC", 2024, 3, 8, 9, 0), "2024-03-11T08:30:00Z"},
      // Both day fields restricted: either matches (the 13th or a Friday).
      {"0 0 13 * 5", "UTC", local("UTC", 2024, 9, 1, 0, 0), "2024-09-06T00:00:00Z"},
      {"0 0 13 * 5", "UTC", local("UTC", 2024, 9, 10, 0, 0), "2024-09-13T00:00:00Z"},
      {"0 0 13 * 5", "UTC", local("UTC", 2024, 9, 13, 0, 0), "2024-09-20T00:00:00Z"},
      // One of them "*": both must match.
      {"0 0 13 * *", "UTC", local("UTC", 2024, 9, 1, 0, 0), "2024-09-13T00:00:00Z"},
      {"0 0 * 10 5", "UTC", local("UTC", 2024, 9, 1, 0, 0), "2024-10-04T00:00:00Z"},
      {"0 0 29 2 *", "UTC", local("UTC", 2024, 3, 1, 0, 0), "2028-02-29T00:00:00Z"},
      // Spring forward: 02:30 does not exist on 10 March in New York and is skipped.
      {"30 2 * * *", "America/New_York", local("America/New_York", 2024, 3, 9, 3, 0),
       "2024-03-11T02:30:00-04:00"},
      {"0 2 * * *", "Europe/Berlin", local("Europe/Berlin", 2024, 3, 30, 12, 0),
       "2024-04-01T02:00:00+02:00"},
      {"0 3 * * *", "Europe/Berlin", local("Europe/Berlin", 2024, 3, 30, 12, 0),
       "2024-03-31T03:00:00+02:00"},
      // Fall back: 01:30 comes twice on 3 November and runs at the first one only.
      {"30 1 * * *", "America/New_York", local("America/New_York", 2024, 11, 3, 0, 0),
       "2024-11-03T01:30:00-04:00"},
      {"30 1 * * *", "America/New_York", local("America/New_York", 2024, 11, 3, 1, 30),
       "2024-11-04T01:30:00-05:00"},
      // Inside the repeated hour nothing runs again until local time moves past it.
      {"*/15 * * * *", "America/New_York", local("UTC", 2024, 11, 3, 6, 20),
       "2024-11-03T02:00:00-05:00"},
      {"55 23 * * *", "Europe/Moscow", local("Europe/Moscow", 2024, 3, 4, 23, 55, 1),
       "2024-03-05T23:55:00+03:00"},
  };
  for (const Case& c : cases) {
    Result<std::chrono::sys_seconds> next = nextRunAfter(c.expr, zone(c.tz), c.after);
    ASSERT_TRUE(next.ok()) << c.expr << ": " << next.error().message;
    EXPECT_EQ(rfc(*next, c.tz), c.want) << c.expr << " in " << c.tz;
  }
}

TEST(CronNextRunTest, ErrorsForBadExpressionOrZone) {
  // Any instant will do, since both calls must fail before the time matters.
  auto t = system_clock::now();
  EXPECT_FALSE(nextRunAfter("61 * * * *", zone("UTC"), t).ok());
  EXPECT_FALSE(nextRunAfter("* * * * *", nullptr, t).ok());
}

TEST(CronSchedulerTest, DueJobRunsOnExecutorAndMovesToNextMinute) {
  auto executor = std::make_shared<WorkerPool>(2, "background");
  CronScheduler cron(executor);
  std::atomic<int> runs{0};
  // The job holds a reference to runs, so runs is declared before it and is atomic because a pool
  // thread increments it.
  Result<CronScheduler::JobId> id = cron.addJob("* * * * *", zone("UTC"), [&] { ++runs; });
  ASSERT_TRUE(id.ok());
  std::optional<std::chrono::sys_seconds> first = cron.nextRun(*id);
  ASSERT_TRUE(first.has_value());
  EXPECT_GT(*first, system_clock::now());
  // "* * * * *" is due at the next full minute, so it is at most 60 seconds away.
  EXPECT_LE(*first - system_clock::now(), std::chrono::seconds(60));

  // One second early nothing is due. The return value counts the jobs posted, not the jobs
  // finished.
  EXPECT_EQ(cron.runDue(*first - std::chrono::seconds(1)), 0u);
  EXPECT_EQ(cron.runDue(*first), 1u);
  executor->waitIdle();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(cron.nextRun(*id), *first + std::chrono::minutes(1));

  // Woken an hour late: the job runs once, not sixty times, and continues from "now".
  auto late = *first + std::chrono::hours(1) + std::chrono::seconds(5);
  // With a first run at 10:00, the next is 10:01 and the wake-up comes at 11:00:05. The missed
  // minutes collapse into one run, and the next one is 11:01.
  EXPECT_EQ(cron.runDue(late), 1u);
  executor->waitIdle();
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(cron.nextRun(*id), *first + std::chrono::hours(1) + std::chrono::minutes(1));
}

TEST(CronSchedulerTest, TimedJobIsToldTheMinuteItWasDueNotWhenItWasPosted) {
  auto executor = std::make_shared<WorkerPool>(1, "background");
  // This is already 02:54:10 on 1 January in Moscow, so the first due time is 23:55 that day, or
  // 20:55 UTC.
  const auto start = local("UTC", 2026, 12, 31, 23, 54, 10);
  CronScheduler cron(executor, [start] { return start; });
  // The job appends from a pool thread, hence the lock.
  std::mutex m;
  std::vector<std::string> runs;
  auto id =
      cron.addTimedJob("55 23 * * *", zone("Europe/Moscow"), [&](std::chrono::sys_seconds due) {
        std::lock_guard<std::mutex> lock(m);
        runs.push_back(rfc(due, "UTC"));
      });
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(cron.runDue(local("Europe/Moscow", 2027, 1, 1, 23, 55, 42)), 1u);
  EXPECT_EQ(cron.runDue(local("Europe/Moscow", 2027, 1, 3, 1, 0)), 1u);  // a day overslept
  executor->waitIdle();
  // The calls came 42 seconds and over an hour late, yet each run reports its scheduled minute:
  // 23:55 Moscow time on 1 and 2 January.
  EXPECT_EQ(runs, (std::vector<std::string>{"2027-01-01T20:55:00Z", "2027-01-02T20:55:00Z"}));
  EXPECT_FALSE(cron.addTimedJob("* * * * *", zone("UTC"), nullptr).ok());
}

TEST(CronSchedulerTest, JobsKeepTheirOwnZones) {
  // The first run is computed from the scheduler's clock: between 20:55 and 23:55 UTC Moscow's
  // 23:55 of the same day has passed, so its next run is a day later than UTC's.
  struct Case {
    system_clock::time_point now;
    // The UTC job's next run minus the Moscow job's. Moscow's 23:55 is 20:55 UTC, so the gap is 3
    // hours while both are ahead on the same day. At 21:30 UTC only Moscow's has passed and moves
    // to tomorrow: 23:55 today minus 20:55 tomorrow is -21 hours. At 23:59:30 both have moved on
    // and it is 3 again.
    std::chrono::hours utc_minus_moscow;
  };
  const std::vector<Case> cases = {
      {local("UTC", 2026, 12, 31, 3, 0), std::chrono::hours(3)},
      {local("UTC", 2026, 12, 31, 21, 30), std::chrono::hours(-21)},
      {local("UTC", 2026, 12, 31, 23, 59, 30), std::chrono::hours(3)},
  };
  for (const Case& c : cases) {
    // Floored because rfc takes whole seconds, while the case holds a finer time point.
    SCOPED_TRACE(rfc(std::chrono::floor<std::chrono::seconds>(c.now), "UTC"));
    auto executor = std::make_shared<WorkerPool>(1, "background");
    // The clock refers to the loop's case, which outlives the scheduler created inside the loop
    // body.
    CronScheduler cron(executor, [&c] { return c.now; });
    auto moscow = cron.addJob("55 23 * * *", zone("Europe/Moscow"), [] {});
    auto utc = cron.addJob("55 23 * * *", zone("UTC"), [] {});
    ASSERT_TRUE(moscow.ok() && utc.ok());
    EXPECT_EQ(*cron.nextRun(*utc) - *cron.nextRun(*moscow), c.utc_minus_moscow);
  }
}

TEST(CronSchedulerTest, AddRefusesBadInputAndStopReturnsPromptly) {
  auto executor = std::make_shared<WorkerPool>(1, "background");
  CronScheduler cron(executor);
  // A bad expression, a null zone and an empty callback are each reported as an error when the job
  // is added, not when it would run.
  EXPECT_FALSE(cron.addJob("nope", zone("UTC"), [] {}).ok());
  EXPECT_FALSE(cron.addJob("* * * * *", nullptr, [] {}).ok());
  EXPECT_FALSE(cron.addJob("* * * * *", zone("UTC"), nullptr).ok());
  // A yearly job normally leaves the scheduler waiting a long time, so stop() has to interrupt
  // that wait instead of sitting it out.
  ASSERT_TRUE(cron.addJob("0 0 1 1 *", zone("UTC"), [] {}).ok());
  // Starting twice must be harmless: the single stop() below still has to end it.
  cron.start();
  cron.start();
  EXPECT_TRUE(cron.running());
  auto before = std::chrono::steady_clock::now();
  cron.stop();
  EXPECT_FALSE(cron.running());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

}  // namespace
}  // namespace zentrik::platform

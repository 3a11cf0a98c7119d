/*
 * Runs scheduled jobs against a test database and checks that each due minute is claimed and
 * executed by one server instance only. Each Instance has its own scheduler and pool, and sharing
 * one TestDatabase is what makes their claims meet. Tests pass a due minute to runDue, wait for
 * the background pool to go idle, and only then read counters, log lines or the job_runs table.
 * The last two tests cover the report on runs that never finished and the pruning of old rows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/job_runs_store.h"
#include "core/scheduling.h"
#include "integrations/jobs.h"
#include "platform/cron.h"
#include "platform/time.h"
#include "platform/worker_pool.h"
#include "statistics/jobs.h"
#include "support/log_capture.h"
#include "support/pg.h"
#include "support/scoped_env.h"
#include "tasks/jobs.h"

namespace zentrik::server {
namespace {

using std::chrono::minutes;
using std::chrono::sys_seconds;
using std::chrono::system_clock;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// 2026-12-31 03:00:20 UTC: every clock of these tests stands still here.
const system_clock::time_point kNow =
    platform::makeTime(2026, 12, 31, 3, 0, 20, 0, platform::utcZone());

// One server instance as far as its jobs go: its own pool on the shared database (sessions in a
// zone other than UTC, as TIMEZONE sets them), its own executor and its own scheduler on a clock
// that stands still.
struct Instance {
  explicit Instance(testing::TestDatabase& db) {
    auto pool = platform::db::Pool::open(db.conninfo("Asia/Tokyo"), {4, std::chrono::seconds(10)});
    // The ASSERT macros cannot be used in a constructor, so a failed open is recorded here and the
    // dereference below has its own guard.
    EXPECT_TRUE(pool) << pool.error().message;
    if (pool) app.DB = *pool;
    app.background = std::make_shared<platform::WorkerPool>(2, "background");
    app.cron = std::make_shared<platform::CronScheduler>(app.background, [] { return kNow; });
  }
  // Stops the scheduler while the app and its executor still exist.
  ~Instance() { app.cron->stop(); }

  core::App app;
};

// rfind with position 0 can match only at the start, so a line that merely contains the prefix is
// not counted.
size_t countLines(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Both instances reach the due minute at the same moment; their claims race.
void runBoth(Instance& a, Instance& b, sys_seconds due) {
  // The losing instance also reports one job due. Which of them won shows only after both pools
  // are idle.
  EXPECT_EQ(a.app.cron->runDue(due), 1u);
  EXPECT_EQ(b.app.cron->runDue(due), 1u);
  a.app.background->waitIdle();
  b.app.background->waitIdle();
}

TEST(JobRunsTest, EachRunIsMadeByOneOfTwoInstancesOnOneDatabase) {
  testing::TestDatabase db;
  testing::LogCapture logs;
  Instance a(db), b(db);
  std::atomic<int> runs{0};
  for (Instance* i : {&a, &b}) {
    ASSERT_TRUE(
        core::addClaimedJob(i->app, "probe", "* * * * *", platform::utcZone(), [&] { ++runs; }));
  }
  // With the clock at 03:00:20 the next run of an every-minute job is 03:01:00, and the second
  // round below is 03:02:00.
  const sys_seconds due = *a.app.cron->nextRun(1);
  ASSERT_EQ(due, *b.app.cron->nextRun(1));

  runBoth(a, b, due);
  // Both instances add to the same counter, so without the claim it would read 2 here and 4 after
  // the second round.
  EXPECT_EQ(runs.load(), 1);
  runBoth(a, b, due + minutes(1));
  EXPECT_EQ(runs.load(), 2);

  std::vector<std::string> lines = logs.lines();
  // The loser writes one line per minute, and the text is the same whichever instance loses.
  EXPECT_THAT(lines, ::testing::ElementsAre(
                         "Scheduled task: the probe run due at 2026-12-31 03:01 UTC is taken by "
                         "another instance, skipping it",
                         "Scheduled task: the probe run due at 2026-12-31 03:02 UTC is taken by "
                         "another instance, skipping it"));
  // The times are converted to UTC in the query, so the session's zone does not matter. A claim
  // stored in the instances' Tokyo time would be nine hours off.
  auto rows = db.pool().exec([](pqxx::nontransaction& tx) {
    return tx.exec(
        "SELECT to_char(scheduled_at AT TIME ZONE 'UTC', 'HH24:MI'), finished_at IS NOT NULL "
        "FROM job_runs WHERE job = 'probe' ORDER BY scheduled_at");
  });
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0][0].as<std::string>(), "03:01");
  EXPECT_EQ((*rows)[1][0].as<std::string>(), "03:02");
  EXPECT_TRUE((*rows)[0][1].as<bool>() && (*rows)[1][1].as<bool>());
}

TEST(JobRunsTest, EveryServerJobRunsOnceAcrossTwoInstances) {
  struct Case {
    const char* job;
    std::function<void(core::App&)> start;
    const char* opening_line;
  };
  const std::vector<Case> cases = {
      {"weekly_goals", statistics::startWeeklyGoalsScheduler,
       "Scheduled task: Refreshing materialized views and setting up weekly goals"},
      {"daily_report", statistics::startDailyReportScheduler,
       "Scheduled task: Sending daily report (timezone"},
      {"end_of_day", tasks::startEndOfDayTaskScheduler, "Scheduled task: Executing end of day"},
      {"fitbit_sync", integrations::startFitbitSyncScheduler,
       "Scheduled task: Syncing Fitbit data for all users"},
      {"fitbit_daily_sync", integrations::startFitbitDailySyncScheduler,
       "Scheduled task: Mandatory Fitbit sync at 23:50"},
  };
  testing::ScopedEnv tz("TIMEZONE", "Europe/Moscow");
  testing::TestDatabase db;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    testing::LogCapture logs;
    // The database is kept over the cases, but the instances are new, so each scheduler knows only
    // this case's job and runBoth finds exactly one due.
    Instance a(db), b(db);
    c.start(a.app);
    c.start(b.app);
    const sys_seconds due = *a.app.cron->nextRun(1);
    runBoth(a, b, due);
    std::vector<std::string> lines = logs.lines();
    // One opening line means one instance did the work; the skip line checked next comes from the
    // other.
    EXPECT_EQ(countLines(lines, c.opening_line), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(countLines(lines, std::string("Scheduled task: the ") + c.job + " run due at "), 1u)
        << ::testing::PrintToString(lines);
  }
}

TEST(JobRunsTest, ARunThatDiesStaysUnfinishedAndIsReportedOnceNotRunAgain) {
  testing::TestDatabase db;
  testing::LogCapture logs;
  Instance a(db);
  std::atomic<int> runs{0};
  ASSERT_TRUE(core::addClaimedJob(a.app, "fragile", "* * * * *", platform::utcZone(), [&] {
    ++runs;
    // The counter has already gone up, so only the first run throws and the later one completes.
    if (runs == 1) throw std::runtime_error("stopped part-way");
  }));
  const sys_seconds due = *a.app.cron->nextRun(1);
  a.app.cron->runDue(due);
  a.app.background->waitIdle();
  a.app.cron->runDue(due + minutes(1));  // ends normally
  a.app.background->waitIdle();
  ASSERT_EQ(runs.load(), 2);

  // A later start of any instance: the run is reported, by the first start only, and a
  // scheduler reaching that minute again does not repeat it.
  Instance b(db), c(db);
  testing::LogCapture report;
  // Both starts write to the same capture, so the single line expected below means the second
  // start found nothing left to report.
  core::reportUnfinishedJobRuns(b.app);
  core::reportUnfinishedJobRuns(c.app);
  std::vector<std::string> lines = report.lines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], StartsWith("Warning: the fragile run due at 2026-12-31 03:01 UTC "
                                   "(claimed by "));
  // All instances live in this test process, so the claimant's pid is our own.
  EXPECT_THAT(lines[0], HasSubstr("(pid " + std::to_string(::getpid()) + ") at "));
  EXPECT_THAT(lines[0], HasSubstr(") never finished; it is not run again"));

  ASSERT_TRUE(
      core::addClaimedJob(b.app, "fragile", "* * * * *", platform::utcZone(), [&] { ++runs; }));
  b.app.cron->runDue(due);
  b.app.background->waitIdle();
  // The dead run still holds its claim on 03:01, so the count stays at the two runs made earlier.
  EXPECT_EQ(runs.load(), 2);
}

TEST(JobRunsTest, AClaimPrunesRunsOlderThanFourWeeks) {
  testing::TestDatabase db;
  const sys_seconds due = std::chrono::floor<std::chrono::seconds>(kNow);
  // 29 and 27 days lie on either side of the 28-day limit. The rows belong to another job, so the
  // pruning must reach beyond the claiming job's own rows.
  for (auto age : {std::chrono::days(29), std::chrono::days(27)}) {
    auto old = db.pool().transaction(
        [&](pqxx::work& tx) { return core::claimJobRun(tx, "other", due - age, "earlier"); });
    // The outer result tells whether the transaction succeeded, the inner one whether the claim
    // was won.
    ASSERT_TRUE(old && *old);
  }
  auto claimed = db.pool().transaction(
      [&](pqxx::work& tx) { return core::claimJobRun(tx, "probe", due, "now"); });
  ASSERT_TRUE(claimed && *claimed);
  auto kept = db.pool().exec([](pqxx::nontransaction& tx) {
    return tx.exec("SELECT job, claimed_by FROM job_runs ORDER BY scheduled_at");
  });
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ((*kept)[0][1].as<std::string>(), "earlier");  // 27 days old
  EXPECT_EQ((*kept)[1][0].as<std::string>(), "probe");
}

}  // namespace
}  // namespace zentrik::server

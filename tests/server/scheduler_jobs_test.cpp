/*
 * Starts the scheduler jobs on a real cron scheduler and checks the log lines each writes at
 * set-up and at its run, and the local time it is due. A table of cases feeds one test: TIMEZONE
 * is replaced during start-up only, then the scheduler is asked for the next run and told that
 * this time has come. A second test starts the same jobs on an app with no scheduler and checks
 * the error line. The log sink and the environment are process-wide, so scoped objects undo both
 * changes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"
#include "integrations/jobs.h"
#include "platform/cron.h"
#include "platform/log.h"
#include "platform/time.h"
#include "platform/worker_pool.h"
#include "statistics/jobs.h"
#include "tasks/jobs.h"

namespace zentrik::server {
namespace {

class LogCapture {
 public:
  // The sink holds this object's address, and the destructor ends that. Each line is copied, since
  // a view is only borrowed, and the lock is needed because jobs log from a pool thread while the
  // test thread reads.
  LogCapture() {
    platform::setLogSink([this](std::string_view l) {
      std::lock_guard<std::mutex> lock(m_);
      lines_.emplace_back(l);
    });
  }
  ~LogCapture() { platform::setLogSink(nullptr); }
  // Empties the buffer as it returns it, so the call after start-up and the one after the run each
  // see only their own lines.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(m_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

class ScopedTimezone {
 public:
  explicit ScopedTimezone(const char* value) {
    // Copied into a string because the pointer from getenv may not survive the setenv below. If
    // old_ stays empty the variable was unset, and the destructor unsets it again instead of
    // leaving empty text.
    if (const char* old = std::getenv("TIMEZONE")) old_ = old;
    setenv("TIMEZONE", value, 1);
  }
  ~ScopedTimezone() {
    if (old_) {
      setenv("TIMEZONE", old_->c_str(), 1);
    } else {
      unsetenv("TIMEZONE");
    }
  }

 private:
  std::optional<std::string> old_;
};

// A line ending in "*" matches any line with that prefix (the clock readings vary).
void expectLines(const std::vector<std::string>& got, const std::vector<std::string>& want,
                 const std::string& what) {
  // A fatal assertion leaves only this helper, so the calling test carries on. Returning here
  // keeps got[i] within range in the loop.
  ASSERT_EQ(got.size(), want.size()) << what << ": " << ::testing::PrintToString(got);
  for (size_t i = 0; i < want.size(); ++i) {
    // For "Current time in scheduler timezone (UTC): *" the star is dropped and only the text
    // before it is compared. A line shorter than the prefix fails, as substr returns just what
    // there is.
    if (!want[i].empty() && want[i].back() == '*') {
      std::string prefix = want[i].substr(0, want[i].size() - 1);
      EXPECT_EQ(got[i].substr(0, prefix.size()), prefix) << what << " line " << i;
    } else {
      EXPECT_EQ(got[i], want[i]) << what << " line " << i;
    }
  }
}

struct JobCase {
  const char* name;
  std::function<void(core::App&)> start;
  // Goes in at start-up, and schedule_zone must come out: "Mars/Base" gives UTC, while the
  // four-hourly sync stays on UTC even with a valid zone set.
  const char* timezone;       // TIMEZONE during start-up
  const char* schedule_zone;  // zone the runs are due in
  int hour;
  int minute;
  // Also picks how far off the next run may be: 7 days when set, 1 day when not.
  std::optional<int> weekday;  // 0 Sunday
  // Above 0, the test ignores hour and checks the remainder and the distance of the next run.
  int hour_step;               // > 0: runs every hour_step hours (the four-hourly sync)
  std::vector<std::string> start_logs;
  std::vector<std::string> run_logs;
};

const char* const kWarning =
    "Warning: Invalid timezone 'Mars/Base': unknown time zone Mars/Base. "
    "Using UTC instead.";
// Expected right after kWarning for the daily report and end of day jobs; the Fitbit daily sync
// case leaves it out.
const char* const kNote =
    "Note: Timezone must be in IANA format (e.g., 'Europe/Moscow', 'America/New_York'), not "
    "'UTC+3'";

std::vector<JobCase> jobCases() {
  return {
      {"weekly goals (valid zone)",
       statistics::startWeeklyGoalsScheduler,
       "Europe/Moscow",
       "Europe/Moscow",
       6,
       0,
       1,
       0,
       {"Loading timezone for weekly goals scheduler: 'Europe/Moscow'",
        "Weekly goals scheduler timezone set to: Europe/Moscow",
        "Current time in scheduler timezone (Europe/Moscow): *",
        "Next weekly goals setup will be on Monday at: 06:00 Europe/Moscow (cron: '0 6 * * 1')",
        "Weekly goals scheduler started"},
       {"Scheduled task: Refreshing materialized views and setting up weekly goals (timezone: "
        "Europe/Moscow, local time: *"}},
      {"daily report (invalid zone)",
       statistics::startDailyReportScheduler,
       "Mars/Base",
       "UTC",
       23,
       59,
       std::nullopt,
       0,
       {"Loading timezone for daily report scheduler: 'Mars/Base'", kWarning, kNote,
        "Current time in scheduler timezone (UTC): *",
        "Next daily report will be sent at: 23:59 UTC (cron: '59 23 * * *')",
        "Daily report scheduler started: every day at 23:59 UTC"},
       {"Scheduled task: Sending daily report (timezone: UTC, local time: *"}},
      {"end of day (valid zone)",
       tasks::startEndOfDayTaskScheduler,
       "America/New_York",
       "America/New_York",
       23,
       55,
       std::nullopt,
       0,
       {"Loading timezone for end of day task scheduler: 'America/New_York'",
        "End of day task scheduler timezone set to: America/New_York",
        "Current time in scheduler timezone (America/New_York): *",
        "Next end of day task execution will be at: 23:55 America/New_York (cron: '55 23 * * *')",
        "End of day task scheduler started: every day at 23:55 America/New_York"},
       {"Scheduled task: Executing end of day tasks (timezone: America/New_York, local time: *"}},
      {"end of day (invalid zone)",
       tasks::startEndOfDayTaskScheduler,
       "Mars/Base",
       "UTC",
       23,
       55,
       std::nullopt,
       0,
       {"Loading timezone for end of day task scheduler: 'Mars/Base'", kWarning, kNote,
        "Current time in scheduler timezone (UTC): *",
        "Next end of day task execution will be at: 23:55 UTC (cron: '55 23 * * *')",
        "End of day task scheduler started: every day at 23:55 UTC"},
       {"Scheduled task: Executing end of day tasks (timezone: UTC, local time: *"}},
      {"Fitbit sync (UTC whatever TIMEZONE says)",
       integrations::startFitbitSyncScheduler,
       "Europe/Moscow",
       "UTC",
       0,
       0,
       std::nullopt,
       4,
       {"Fitbit sync scheduler started: every 4 hours"},
       {"Scheduled task: Syncing Fitbit data for all users"}},
      {"Fitbit daily sync (invalid zone, no note)",
       integrations::startFitbitDailySyncScheduler,
       "Mars/Base",
       "UTC",
       23,
       50,
       std::nullopt,
       0,
       {"Loading timezone for Fitbit daily sync scheduler: 'Mars/Base'", kWarning,
        "Current time in Fitbit daily sync timezone (UTC): *",
        "Next mandatory Fitbit sync will be at: 23:50 UTC (cron: '50 23 * * *')",
        "Fitbit daily sync scheduler started: every day at 23:50 UTC"},
       {"Scheduled task: Mandatory Fitbit sync at 23:50 (timezone: UTC, local time: *",
        "Mandatory Fitbit sync at 23:50 completed successfully"}},
      {"Fitbit daily sync (valid zone)",
       integrations::startFitbitDailySyncScheduler,
       "Europe/Berlin",
       "Europe/Berlin",
       23,
       50,
       std::nullopt,
       0,
       {"Loading timezone for Fitbit daily sync scheduler: 'Europe/Berlin'",
        "Fitbit daily sync scheduler timezone set to: Europe/Berlin",
        "Current time in Fitbit daily sync timezone (Europe/Berlin): *",
        "Next mandatory Fitbit sync will be at: 23:50 Europe/Berlin (cron: '50 23 * * *')",
        "Fitbit daily sync scheduler started: every day at 23:50 Europe/Berlin"},
       {"Scheduled task: Mandatory Fitbit sync at 23:50 (timezone: Europe/Berlin, local time: *",
        "Mandatory Fitbit sync at 23:50 completed successfully"}},
  };
}

TEST(SchedulerJobsTest, EachJobLogsItsSetUpAndRunsAtItsLocalTime) {
  for (const JobCase& c : jobCases()) {
    SCOPED_TRACE(c.name);
    // Declared before app and so destroyed after it, which keeps the sink in place while app is
    // torn down.
    LogCapture logs;
    core::App app;
    app.background = std::make_shared<platform::WorkerPool>(1, "background");
    app.cron = std::make_shared<platform::CronScheduler>(app.background);
    {
      // TIMEZONE has its old value back before the run below, yet run lines that name a zone must
      // still show the case's zone, so a job has to keep what it read at start-up.
      ScopedTimezone tz(c.timezone);
      c.start(app);
    }
    expectLines(logs.take(), c.start_logs, "start-up");
    EXPECT_TRUE(app.cron->running());

    // Each case has a fresh scheduler and calls one start function on it, so the same number 1
    // fits them all.
    std::optional<std::chrono::sys_seconds> next = app.cron->nextRun(1);
    ASSERT_TRUE(next.has_value());
    EXPECT_GT(*next, std::chrono::system_clock::now());
    platform::LocalTime lt =
        platform::localTime(platform::Instant(*next), date::locate_zone(c.schedule_zone));
    if (c.hour_step > 0) {
      // With a step of 4, a run at 20:00 passes, while one at 21:00 leaves remainder 1 and fails.
      EXPECT_EQ(lt.hour % c.hour_step, 0);
      EXPECT_LE(*next - std::chrono::system_clock::now(), std::chrono::hours(c.hour_step));
    } else {
      EXPECT_EQ(lt.hour, c.hour);
      EXPECT_LE(*next - std::chrono::system_clock::now(), std::chrono::days(c.weekday ? 7 : 1));
    }
    EXPECT_EQ(lt.minute, c.minute);
    EXPECT_EQ(lt.second, 0);
    if (c.weekday) EXPECT_EQ(lt.weekday, *c.weekday);

    // The run goes to the background executor; drive the scheduler's clock to the due minute.
    EXPECT_EQ(app.cron->runDue(*next), 1u);
    // The run's lines are written on the pool's thread, so taking them before it is idle could
    // miss some.
    app.background->waitIdle();
    expectLines(logs.take(), c.run_logs, "run");
    app.cron->stop();
  }
}

// Here app.cron is left unset, and every start function must report that and return normally.
TEST(SchedulerJobsTest, WithoutASchedulerTheAddFailureIsLogged) {
  struct Case {
    std::function<void(core::App&)> start;
    std::string last_line;
  };
  const std::vector<Case> cases = {
      {statistics::startWeeklyGoalsScheduler,
       "Warning: Failed to add weekly goals scheduler: no cron scheduler"},
      {statistics::startDailyReportScheduler,
       "Error adding cron job for daily report: no cron scheduler"},
      {tasks::startEndOfDayTaskScheduler,
       "Error adding cron job for end of day tasks: no cron scheduler"},
      {integrations::startFitbitSyncScheduler,
       "Error adding cron job for Fitbit sync: no cron scheduler"},
      {integrations::startFitbitDailySyncScheduler,
       "Error adding cron job for Fitbit daily sync at 23:50: no cron scheduler"},
  };
  ScopedTimezone tz("UTC");
  for (const Case& c : cases) {
    LogCapture logs;
    core::App app;
    c.start(app);
    std::vector<std::string> lines = logs.take();
    // Keeps back() from being called on an empty vector. Only the last line is compared, because
    // the set-up lines before it differ by job.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last_line);
  }
}

}  // namespace
}  // namespace zentrik::server

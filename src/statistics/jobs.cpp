/*
 * Puts two recurring jobs, weekly goals and the daily report, on the app's cron scheduler and
 * holds the bodies they run. Each start function resolves the configured time zone, logs it,
 * registers its job through core::addClaimedJob and only then starts the scheduler. A missing
 * scheduler or a refused job is logged and ends the start function early.
 */
#include "statistics/jobs.h"

#include <chrono>
#include <string>

#include "core/config.h"
#include "core/scheduling.h"
#include "platform/cron.h"
#include "platform/log.h"
#include "statistics/daily_report.h"
#include "statistics/weekly_goals.h"
#include "statistics/weekly_goals_store.h"

namespace zentrik::statistics {
namespace {

using platform::logf;

// The five fields are minute, hour, day of month, month and weekday: minute 0 of hour 6 on weekday
// 1, Monday. The log texts below repeat the time in words, so a change here needs one there.
constexpr const char* kWeeklyGoalsCron = "0 6 * * 1";
constexpr const char* kDailyReportCron = "59 23 * * *";

// Reads the clock at each call, so a job that calls it logs the time of its run, not of its
// registration.
std::string nowIn(const core::SchedulerZone& zone) {
  return core::formatSchedulerTime(zone, std::chrono::system_clock::now());
}

}  // namespace

void startWeeklyGoalsScheduler(App& app) {
  std::string zone_name = core::configuredZone().name;
  logf("Loading timezone for weekly goals scheduler: '{}'", zone_name);
  core::SchedulerZone zone = core::loadSchedulerZone(zone_name, /*with_note=*/true);
  if (!zone.fell_back) logf("Weekly goals scheduler timezone set to: {}", zone.name);
  logf("Current time in scheduler timezone ({}): {}", zone.name, nowIn(zone));
  logf("Next weekly goals setup will be on Monday at: 06:00 {} (cron: '{}')", zone.name,
       kWeeklyGoalsCron);

  if (!app.cron) {
    logf("Warning: Failed to add weekly goals scheduler: no cron scheduler");
    return;
  }
  // The job outlives this call, so it captures a pointer to the app and its own copy of the zone
  // instead of a reference to the local. The app must live as long as the job can run.
  App* target = &app;
  auto added =
      core::addClaimedJob(app, "weekly_goals", kWeeklyGoalsCron, zone.zone, [target, zone] {
        logf(
            "Scheduled task: Refreshing materialized views and setting up weekly goals "
            "(timezone: {}, local time: {})",
            zone.name, nowIn(zone));
        runWeeklyGoalsJob(*target);
      });
  if (!added) {
    logf("Warning: Failed to add weekly goals scheduler: {}", added.error().message);
    return;
  }
  // Reached only once the job is registered. The daily report function makes the same call for its
  // own job, so neither relies on the other having run.
  app.cron->start();
  logf("Weekly goals scheduler started");
}

void startDailyReportScheduler(App& app) {
  std::string zone_name = core::configuredZone().name;
  logf("Loading timezone for daily report scheduler: '{}'", zone_name);
  core::SchedulerZone zone = core::loadSchedulerZone(zone_name, /*with_note=*/true);
  if (!zone.fell_back) logf("Daily report scheduler timezone set to: {}", zone.name);
  logf("Current time in scheduler timezone ({}): {}", zone.name, nowIn(zone));
  logf("Next daily report will be sent at: 23:59 {} (cron: '{}')", zone.name, kDailyReportCron);

  if (!app.cron) {
    logf("Error adding cron job for daily report: no cron scheduler");
    return;
  }
  App* target = &app;
  auto added =
      core::addClaimedJob(app, "daily_report", kDailyReportCron, zone.zone, [target, zone] {
        logf("Scheduled task: Sending daily report (timezone: {}, local time: {})", zone.name,
             nowIn(zone));
        platform::Status sent = runDailyReportJob(*target);
        if (!sent) logf("Error in scheduled daily report: {}", sent.error().message);
      });
  if (!added) {
    logf("Error adding cron job for daily report: {}", added.error().message);
    return;
  }
  app.cron->start();
  logf("Daily report scheduler started: every day at 23:59 {}", zone.name);
}

void runWeeklyGoalsJob(App& app) {
  if (!app.DB) return;  // nothing to refresh, compute or read without a database
  // Every step runs whatever the one before did: a failed refresh leaves the goals computed from
  // the views as they last stood, which beats having no goals for the week.
  platform::Status refreshed =
      app.DB->exec([](pqxx::nontransaction& tx) { return refreshWeeklyReportView(tx); });
  if (!refreshed) {
    logf("Error refreshing materialized view: {}", refreshed.error().message);
  } else {
    logf("Materialized view refreshed successfully");
  }
  platform::Status sampled =
      app.DB->exec([](pqxx::nontransaction& tx) { return refreshProjectScoreSampleView(tx); });
  if (!sampled) {
    logf("Error refreshing project_score_sample_mv: {}", sampled.error().message);
  } else {
    logf("Project score sample materialized view refreshed successfully");
  }
  // Must stay after both refreshes, or the goals would be computed from the older state of the
  // views.
  if (platform::Status setup = setupWeeklyGoals(app); !setup) {
    logf("Error in scheduled weekly goals setup: {}", setup.error().message);
  }
}

platform::Status runDailyReportJob(App& app) {
  // An empty Status means success, so without a database the scheduled job logs no error.
  if (!app.DB) return {};
  return sendDailyReport(app);
}

}  // namespace zentrik::statistics

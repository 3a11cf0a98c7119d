/*
 * Puts two cron jobs on app.cron that run the same sync of all users, one every four hours in UTC
 * and one at 23:50 in the configured zone. Each starter registers its job through
 * core::addClaimedJob, gives up with a log line if that fails, and otherwise starts the scheduler.
 * The starters return nothing, so the log is the one place where a failed registration or a failed
 * run shows up.
 */
#include "integrations/jobs.h"

#include <chrono>
#include <string>

#include "core/config.h"
#include "core/scheduling.h"
#include "integrations/fitbit_sync.h"
#include "platform/cron.h"
#include "platform/log.h"
#include "platform/time.h"

namespace zentrik::integrations {
namespace {

using platform::logf;

// Fires at minute 0 of hours 0, 4, 8, 12, 16 and 20.
constexpr const char* kFitbitSyncCron = "0 */4 * * *";
constexpr const char* kFitbitDailySyncCron = "50 23 * * *";

std::string nowIn(const core::SchedulerZone& zone) {
  return core::formatSchedulerTime(zone, std::chrono::system_clock::now());
}

}  // namespace

void startFitbitSyncScheduler(App& app) {
  // The four-hourly sync keeps to UTC hours whatever TIMEZONE says.
  if (!app.cron) {
    logf("Error adding cron job for Fitbit sync: no cron scheduler");
    return;
  }
  // The job runs long after this function has returned and keeps this pointer, so the App must
  // outlive the scheduler.
  App* target = &app;
  auto added =
      core::addClaimedJob(app, "fitbit_sync", kFitbitSyncCron, platform::utcZone(), [target] {
        logf("Scheduled task: Syncing Fitbit data for all users");
        platform::Status synced = runFitbitSyncForAllUsers(*target);
        if (!synced) logf("Error in scheduled Fitbit sync: {}", synced.error().message);
      });
  if (!added) {
    logf("Error adding cron job for Fitbit sync: {}", added.error().message);
    return;
  }
  app.cron->start();
  logf("Fitbit sync scheduler started: every 4 hours");
}

void startFitbitDailySyncScheduler(App& app) {
  std::string zone_name = core::configuredZone().name;
  logf("Loading timezone for Fitbit daily sync scheduler: '{}'", zone_name);
  // From here on the loaded zone's own name is used, not zone_name, so the log lines and the job
  // agree even after a fallback.
  core::SchedulerZone zone = core::loadSchedulerZone(zone_name, /*with_note=*/false);
  if (!zone.fell_back) logf("Fitbit daily sync scheduler timezone set to: {}", zone.name);
  logf("Current time in Fitbit daily sync timezone ({}): {}", zone.name, nowIn(zone));
  logf("Next mandatory Fitbit sync will be at: 23:50 {} (cron: '{}')", zone.name,
       kFitbitDailySyncCron);

  if (!app.cron) {
    logf("Error adding cron job for Fitbit daily sync at 23:50: no cron scheduler");
    return;
  }
  App* target = &app;
  // zone is captured by value because the local is gone when the job fires; nowIn then gives the
  // time of the run, not of the registration.
  auto added = core::addClaimedJob(
      app, "fitbit_daily_sync", kFitbitDailySyncCron, zone.zone, [target, zone] {
        logf("Scheduled task: Mandatory Fitbit sync at 23:50 (timezone: {}, local time: {})",
             zone.name, nowIn(zone));
        platform::Status synced = runFitbitSyncForAllUsers(*target);
        if (!synced) {
          logf("Error in mandatory Fitbit sync at 23:50: {}", synced.error().message);
        } else {
          logf("Mandatory Fitbit sync at 23:50 completed successfully");
        }
      });
  if (!added) {
    logf("Error adding cron job for Fitbit daily sync at 23:50: {}", added.error().message);
    return;
  }
  app.cron->start();
  logf("Fitbit daily sync scheduler started: every day at 23:50 {}", zone.name);
}

platform::Status runFitbitSyncForAllUsers(App& app) { return syncFitbitDataForAllUsers(app); }

}  // namespace zentrik::integrations

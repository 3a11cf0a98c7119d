#include "tasks/jobs.h"

#include <chrono>
#include <string>

#include "platform/cron.h"
#include "platform/env.h"
#include "platform/log.h"
#include "server/scheduling.h"

namespace zentrik::tasks {
namespace {

constexpr const char* kEndOfDayCron = "55 23 * * *";

}  // namespace

void startEndOfDayTaskScheduler(App& app) {
  using platform::logf;
  std::string zone_name = platform::getEnv("TIMEZONE", "UTC");
  logf("Loading timezone for end of day task scheduler: '{}'", zone_name);
  server::SchedulerZone zone = server::loadSchedulerZone(zone_name, /*with_note=*/true);
  if (!zone.fell_back) logf("End of day task scheduler timezone set to: {}", zone.name);
  logf("Current time in scheduler timezone ({}): {}", zone.name,
       server::formatSchedulerTime(zone, std::chrono::system_clock::now()));
  logf("Next end of day task execution will be at: 23:55 {} (cron: '{}')", zone.name,
       kEndOfDayCron);

  if (!app.cron) {
    logf("Error adding cron job for end of day tasks: no cron scheduler");
    return;
  }
  App* target = &app;
  auto added = app.cron->addJob(kEndOfDayCron, zone.zone, [target, zone] {
    platform::logf("Scheduled task: Executing end of day tasks (timezone: {}, local time: {})",
                   zone.name, server::formatSchedulerTime(zone, std::chrono::system_clock::now()));
    runEndOfDayTasks(*target);
  });
  if (!added) {
    logf("Error adding cron job for end of day tasks: {}", added.error().message);
    return;
  }
  app.cron->start();
  logf("End of day task scheduler started: every day at 23:55 {}", zone.name);
}

void runEndOfDayTasks(App& app) {
  // Reads every auto-complete draft of all users (task, user, progression value), then for each
  // one in turn loads the draft's chosen subtasks and completes the task with executeTask,
  // logging "Task %d executed successfully at end of day" or "Error executing task %d at end of
  // day: %v" and going on with the next draft whatever happened.
}

}  // namespace zentrik::tasks

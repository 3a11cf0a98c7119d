/*
 * Completes all auto-complete drafts once a day, shortly before midnight in the configured time
 * zone. The scheduling function resolves the zone, registers the job and starts the cron
 * scheduler; the job then calls the run function, which reads the list of drafts and completes
 * them one after another. Problems are only logged, and a failed item does not stop the ones after
 * it.
 */
#include "tasks/jobs.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/scheduling.h"
#include "platform/cron.h"
#include "platform/db/pool.h"
#include "platform/log.h"
#include "tasks/drafts_store.h"
#include "tasks/task_completion.h"

namespace zentrik::tasks {
namespace {

// Minute 55 of hour 23, every day. The log texts below spell out 23:55 themselves, so they have to
// change along with this.
constexpr const char* kEndOfDayCron = "55 23 * * *";

}  // namespace

void startEndOfDayTaskScheduler(App& app) {
  using platform::logf;
  std::string zone_name = core::configuredZone().name;
  logf("Loading timezone for end of day task scheduler: '{}'", zone_name);
  // From here on zone.name is logged instead of zone_name, because the loaded zone can be a
  // fallback for the configured one.
  core::SchedulerZone zone = core::loadSchedulerZone(zone_name, /*with_note=*/true);
  if (!zone.fell_back) logf("End of day task scheduler timezone set to: {}", zone.name);
  logf("Current time in scheduler timezone ({}): {}", zone.name,
       core::formatSchedulerTime(zone, std::chrono::system_clock::now()));
  logf("Next end of day task execution will be at: 23:55 {} (cron: '{}')", zone.name,
       kEndOfDayCron);

  if (!app.cron) {
    logf("Error adding cron job for end of day tasks: no cron scheduler");
    return;
  }
  // The job runs long after this function has returned, so it captures a pointer to the
  // application, which must outlive the job, and its own copy of the zone.
  App* target = &app;
  auto added = core::addClaimedJob(app, "end_of_day", kEndOfDayCron, zone.zone, [target, zone] {
    platform::logf("Scheduled task: Executing end of day tasks (timezone: {}, local time: {})",
                   zone.name, core::formatSchedulerTime(zone, std::chrono::system_clock::now()));
    runEndOfDayTasks(*target);
  });
  if (!added) {
    logf("Error adding cron job for end of day tasks: {}", added.error().message);
    return;
  }
  // Reached only once the job is registered, so a failed registration does not start the scheduler
  // from here.
  app.cron->start();
  logf("End of day task scheduler started: every day at 23:55 {}", zone.name);
}

void runEndOfDayTasks(App& app) {
  using platform::logf;
  if (!app.DB) return;
  // The whole list is read before the first completion; completions made meanwhile by users
  // are not seen by this run.
  platform::Result<std::vector<EndOfDayItem>> items = app.DB->exec([](pqxx::nontransaction& tx) {
    return selectAutoCompleteDrafts(tx, [](const std::string& e) {
      platform::logf("Error scanning task for end of day execution: {}", e);
    });
  });
  if (!items) {
    logf("Error querying tasks for end of day execution: {}", items.error().message);
    return;
  }

  for (const EndOfDayItem& item : *items) {
    // Built afresh for each draft, so no value or subtask list carries over from the previous one.
    CompleteTaskRequest req;
    req.value = item.progression_value;
    platform::Result<std::vector<int64_t>> subtasks = app.DB->exec(
        [&](pqxx::nontransaction& tx) { return selectDraftSubtaskIdsOfTask(tx, item.task_id); });
    // A failed subtask query does not skip the task: it is still completed, with the request's
    // subtask list left at its default.
    if (subtasks) {
      req.children_task_ids = std::move(*subtasks);
    } else {
      logf("Error loading subtasks for task {}: {}", item.task_id, subtasks.error().message);
    }

    // The completion runs for the user stored with the draft, as no request or session exists
    // here.
    if (platform::Status done =
            executeTask(app, item.task_id, item.user_id, req, CompletionSource::kEndOfDay);
        !done) {
      logf("Error executing task {} at end of day: {}", item.task_id, done.error().message);
    } else {
      logf("Task {} executed successfully at end of day", item.task_id);
    }
  }
}

}  // namespace zentrik::tasks

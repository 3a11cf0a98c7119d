/*
 * Resolves the time zones of scheduled jobs, formats times in them, and wraps each job in a claim
 * stored in the database so that instances sharing it do not run the same due time twice. A firing
 * goes through three steps: claim the job and due time, run the job, record its end. A run that
 * stops between the first and last step stays unfinished, and reportUnfinishedJobRuns logs such
 * runs at start-up, before the schedulers are started.
 */
#include "server/scheduling.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "platform/db/pool.h"
#include "platform/log.h"
#include "platform/time.h"
#include "server/app.h"
#include "server/job_runs_store.h"

namespace zentrik::server {

SchedulerZone loadSchedulerZone(const std::string& name, bool with_note) {
  platform::Result<const date::time_zone*> zone = platform::loadZone(name);
  if (zone) return SchedulerZone{*zone, name, false};
  platform::logf("Warning: Invalid timezone '{}': {}. Using UTC instead.", name,
                 zone.error().message);
  if (with_note) {
    platform::logf(
        "Note: Timezone must be in IANA format (e.g., 'Europe/Moscow', 'America/New_York'), not "
        "'UTC+3'");
  }
  return SchedulerZone{platform::utcZone(), "UTC", true};
}

std::string formatSchedulerTime(const SchedulerZone& zone,
                                std::chrono::system_clock::time_point at) {
  // Whole seconds keep %S from printing a fraction: 21:05:09.734 is shown as 21:05:09.
  auto seconds = date::floor<std::chrono::seconds>(at);
  // A default-constructed SchedulerZone has no zone; the clock's time is then printed directly as
  // UTC.
  if (zone.zone == nullptr) return date::format("%Y-%m-%d %H:%M:%S UTC", seconds);
  return date::format("%Y-%m-%d %H:%M:%S %Z", date::make_zoned(zone.zone, seconds));
}

namespace {

// Names this process in the claims it records, for the operator reading an unfinished run.
const std::string& instanceName() {
  static const std::string name = [] {
    char host[256] = {};
    // The last byte stays zero, so a host name cut to fit is still terminated.
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
      std::snprintf(host, sizeof host, "unknown-host");
    }
    return fmt::format("{} (pid {})", host, ::getpid());
  }();
  return name;
}

std::string dueText(std::chrono::sys_seconds due) {
  return date::format("%Y-%m-%d %H:%M UTC", date::floor<std::chrono::minutes>(due));
}

}  // namespace

// Registers `run` under the name `job`, which together with the due time identifies a claim. The
// callback keeps a plain pointer to `app`, so `app` must outlive the scheduled job.
platform::Result<platform::CronScheduler::JobId> addClaimedJob(App& app, std::string job,
                                                               std::string_view expression,
                                                               const date::time_zone* zone,
                                                               std::function<void()> run) {
  if (!app.cron) return platform::errorf("no cron scheduler");
  if (!run) return platform::errorf("cron: no job given");
  App* target = &app;
  return app.cron->addTimedJob(
      expression, zone,
      [target, job = std::move(job), run = std::move(run)](std::chrono::sys_seconds due) {
        // The pool is looked up at each firing, and this copy keeps it alive until the end is
        // recorded.
        const std::shared_ptr<platform::db::Pool> db = target->DB;
        // Without a database there is nothing to claim against, so the job runs unguarded.
        if (!db) {
          run();
          return;
        }
        // The claim has its own transaction, finished before run() starts, so a long job does not
        // hold it open.
        platform::Result<bool> claimed = db->transaction(
            [&](pqxx::work& tx) { return claimJobRun(tx, job, due, instanceName()); });
        // When the claim's outcome is unknown the run is dropped: a missed run is preferred to a
        // doubled one.
        if (!claimed) {
          platform::logf("Error claiming the {} run due at {}, skipping it: {}", job, dueText(due),
                         claimed.error().message);
          return;
        }
        if (!*claimed) {
          platform::logf(
              "Scheduled task: the {} run due at {} is taken by another instance, skipping it", job,
              dueText(due));
          return;
        }
        run();
        // Reached once run() returns; as it returns nothing, errors the job handled itself still
        // count as finished.
        platform::Status finished =
            db->exec([&](pqxx::nontransaction& tx) { return finishJobRun(tx, job, due); });
        if (!finished) {
          platform::logf("Error recording the end of the {} run due at {}: {}", job, dueText(due),
                         finished.error().message);
        }
      });
}

void reportUnfinishedJobRuns(App& app) {
  if (!app.DB) return;
  platform::Result<std::vector<UnfinishedJobRun>> runs =
      app.DB->exec([](pqxx::nontransaction& tx) { return takeUnfinishedJobRuns(tx); });
  if (!runs) {
    platform::logf("Error reading unfinished scheduled runs: {}", runs.error().message);
    return;
  }
  for (const UnfinishedJobRun& r : *runs) {
    platform::logf(
        "Warning: the {} run due at {} (claimed by {} at {}) never finished; it is not run again",
        r.job, r.due, r.claimed_by, r.claimed_at);
  }
}

}  // namespace zentrik::server

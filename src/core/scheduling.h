#pragma once

#include <date/tz.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/cron.h"
#include "platform/result.h"

namespace zentrik::core {

struct App;

// The zone a job's cron schedule is read in, with the name its log lines show.
struct SchedulerZone {
  const date::time_zone* zone = nullptr;
  std::string name;
  bool fell_back = false;  // the configured name did not load and UTC stands in
};

// Resolves `name` for a job. A name that does not load logs "Warning: Invalid timezone ..." (and,
// with `with_note`, the hint on the IANA form) and falls back to UTC under the name "UTC".
SchedulerZone loadSchedulerZone(const std::string& name, bool with_note);

// The current time as the jobs log it: "2025-03-14 21:05:09 MSK".
std::string formatSchedulerTime(const SchedulerZone& zone,
                                std::chrono::system_clock::time_point at);

// Adds `run` to app.cron as the job `job`. Several instances may share the database, so with one
// each due run is first claimed there under the job's name and its due minute: the instance whose
// claim records the run makes it and marks it finished afterwards; every other instance logs one
// line and skips it. A claim that fails (database unreachable) skips the run with an error line,
// since running unclaimed could make it twice. A run that throws stays recorded as unfinished.
// Without a database there is nobody to share with and every run is made.
platform::Result<platform::CronScheduler::JobId> addClaimedJob(App& app, std::string job,
                                                               std::string_view expression,
                                                               const date::time_zone* zone,
                                                               std::function<void()> run);

// Start-up: logs each claimed run that never finished (its instance stopped part-way) once, for
// whichever instance starts first; such a run is not made again, since part of it may be done.
void reportUnfinishedJobRuns(App& app);

}  // namespace zentrik::core

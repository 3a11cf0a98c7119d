#pragma once

#include "core/app.h"
#include "platform/result.h"

namespace zentrik::statistics {

using core::App;

// Schedules the weekly goals job ("0 6 * * 1", Mondays 06:00 in TIMEZONE, UTC when the name does
// not load) on app.cron and returns at once; runs go to app.background.
void startWeeklyGoalsScheduler(App& app);

// Schedules the daily report job ("59 23 * * *" in TIMEZONE, same fallback) the same way.
void startDailyReportScheduler(App& app);

// One run of the weekly goals job, after its opening log line.
void runWeeklyGoalsJob(App& app);

// One run of the daily report job; a returned error is logged by the job.
platform::Status runDailyReportJob(App& app);

}  // namespace zentrik::statistics

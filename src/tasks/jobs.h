#pragma once

#include "core/app.h"

namespace zentrik::tasks {

using core::App;

// Schedules the end-of-day run ("55 23 * * *" in TIMEZONE, UTC when the name does not load) on
// app.cron and returns at once; the run itself goes to app.background.
void startEndOfDayTaskScheduler(App& app);

// One end-of-day run: completes every auto-complete draft of every user.
void runEndOfDayTasks(App& app);

}  // namespace zentrik::tasks

#pragma once

#include "core/app.h"
#include "platform/result.h"

namespace zentrik::integrations {

using core::App;

// Schedules the four-hourly Fitbit sync ("0 */4 * * *", always in UTC) on app.cron and returns at
// once; runs go to app.background.
void startFitbitSyncScheduler(App& app);

// Schedules the mandatory Fitbit sync before the end-of-day run ("50 23 * * *" in TIMEZONE, UTC
// when the name does not load).
void startFitbitDailySyncScheduler(App& app);

// One sync of every connected user's Fitbit data; both jobs run it and log a returned error.
platform::Status runFitbitSyncForAllUsers(App& app);

}  // namespace zentrik::integrations

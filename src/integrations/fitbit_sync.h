#pragma once

#include <cstdint>
#include <string>

#include "core/app.h"
#include "platform/result.h"
#include "platform/time.h"

namespace zentrik::integrations {

using core::App;

// The user's current Fitbit access token, refreshed first (and the new pair stored) when its
// expiry is known and less than five minutes ahead. The stored row is locked while a refresh
// runs, so overlapping syncs of one user refresh once and the later one takes the new token.
// Errors: "fitbit integration not found", "access token not found", "refresh token not found",
// "failed to get tokens: ...", "failed to refresh token: ...", "failed to update tokens: ...".
platform::Result<std::string> getFitbitAccessToken(App& app, int64_t user_id);

// The day's steps and floors of one user into `fitbit_daily_stats` and the drafts of the tasks
// bound to them. The day is the calendar date of `date` in its own zone. Fails, before any draft
// is touched, when the token, the activity request or the stats write fails; failures of single
// draft steps are logged and the sync still succeeds.
platform::Status syncFitbitData(App& app, int64_t user_id, const platform::ZonedTime& date);

// Draft writers of the sync; each first requires a live task of the user ("task %d not found or
// not owned by user").
// The day's count as the progression value, auto-complete on; chosen subtasks kept.
platform::Status saveFitbitProgressDraft(App& app, int64_t user_id, int64_t task_id, double value);
// Auto-complete on, and the goal subtask chosen exactly when the goal was reached.
platform::Status saveFitbitSubtaskDraft(App& app, int64_t user_id, int64_t task_id,
                                        int64_t subtask_id, bool goal_reached);
// Auto-complete as given; off also clears the draft's chosen subtasks and never makes a draft.
platform::Status setFitbitTaskDraftAutoComplete(App& app, int64_t user_id, int64_t task_id,
                                                bool auto_complete);

// One sync of every user with a stored access token, for today in TIMEZONE; a failing user is
// logged and the next one follows. Fails only when the users cannot be listed.
platform::Status syncFitbitDataForAllUsers(App& app);

// The zone named by TIMEZONE for a sync's day: UTC, with the warning logged, when it does not
// load.
platform::TimeZone fitbitSyncZone();

}  // namespace zentrik::integrations

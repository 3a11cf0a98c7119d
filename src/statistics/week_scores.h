#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/app.h"
#include "platform/result.h"
#include "platform/time.h"
#include "statistics/progress_rules.h"

namespace zentrik::statistics {

using core::App;

// The ISO week (ISO year with ISO week, never the calendar year) of `now` in TIMEZONE. Every
// reader of "the current week" takes it from here and hands it to its SQL, so the sums, goals
// and view rows of one answer name the same week even when the answer is built across midnight.
platform::IsoWeek currentWeekKey(platform::Instant now);

// The instants of that week in TIMEZONE: Monday's first instant to the next Monday's.
platform::Interval currentWeekInterval(platform::Instant now);

// The day's sums run over [local midnight in TIMEZONE, 24 hours later). A name that does not
// load logs "Warning: Invalid timezone ..." and uses UTC.
struct DayInterval {
  platform::Instant start;
  platform::Instant end;
};
DayInterval todayInterval(platform::Instant now);

// The user's points per live project of his own in the ISO week of `now` (currentWeekInterval).
// Fails whole: "error querying current week scores: ..." or "error scanning current week scores
// row: ...", each also logged.
platform::Result<ScoreMap> getCurrentWeekScores(App& app, int64_t user_id,
                                                platform::Instant now = platform::now());

// The same for several users in one statement, by user id; users without points are absent. A
// failure is returned, not logged: the callers then read user by user.
platform::Result<std::map<int64_t, ScoreMap>> getCurrentWeekScoresOfUsers(
    App& app, const std::vector<int64_t>& user_ids, platform::Instant now);

// The same for today (todayInterval): "error querying today scores: ..." or "error scanning
// today scores row: ...".
platform::Result<ScoreMap> getTodayScores(App& app, int64_t user_id,
                                          platform::Instant now = platform::now());

// The points the user's auto-complete drafts of live tasks will add: every reward of the task
// and of each chosen subtask (a subtask without its own progression base uses the task's),
// scaled by calculateRewardScore with the draft's value, summed per project id (a deleted
// project's id included). Only the draft query can fail the call ("error querying draft pending
// scores: ..."); later failures are logged and skip their part.
platform::Result<ScoreMap> getDraftPendingScores(App& app, int64_t user_id);

// Adds `extra` into `scores`, creating missing entries.
void addScores(ScoreMap& scores, const ScoreMap& extra);

}  // namespace zentrik::statistics

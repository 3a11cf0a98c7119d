#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/time.h"
#include "server/app.h"
#include "server/handler.h"
#include "statistics/progress_rules.h"
#include "wishlist/wishlist_model.h"

namespace zentrik::statistics {

using platform::http::Request;
using platform::http::Response;
using server::App;

// One project's week as every weekly view shows it. Optional fields are left out of the JSON
// when absent.
struct WeeklyProjectStats {
  int64_t project_id = 0;
  std::string project_name;
  double total_score = 0;
  double min_goal_score = 0;  // 0 without a goal row for the week (or with a NULL minimum)
  std::optional<double> max_goal_score;
  std::optional<int64_t> priority;  // the goal row's copy, not the project's own column
  double calculated_score = 0;      // the goal score
  std::optional<double> today_change;
  std::string color;
};

// One user's week. The four progress numbers are optional in the record but every builder sets
// them; `wishes` and `pending_scores_by_project` are left out when empty.
struct WeeklyStatsResponse {
  std::optional<double> total;
  std::optional<double> group_progress_1;
  std::optional<double> group_progress_2;
  std::optional<double> group_progress_0;
  std::vector<WeeklyProjectStats> projects;
  std::vector<wishlist::WishlistItem> wishes;
  ScoreMap pending_scores_by_project;  // keys written as decimal text, in text order
  bool priorities_confirmed = false;
};

platform::OrderedJson toJson(const WeeklyProjectStats& p);
platform::OrderedJson toJson(const WeeklyStatsResponse& r);

// One project as a week's query reads it: the weekly report view's stored total for the week (0
// without a view row) and the week's goal row (absent fields when there is none).
struct ProjectWeekRow {
  int64_t project_id = 0;
  std::string project_name;
  double stored_total = 0;
  std::optional<double> min_goal_score;
  std::optional<double> max_goal_score;
  std::optional<int64_t> priority;
  std::string color;
};

// Fills `projects`, the group values and `total` from rows in their given order: a project's
// entry in `week_scores` (when given and present) replaces its stored total; a non-zero entry in
// `today_scores` (when given) becomes its `today_change`; the goal score and the group lists
// follow the shared rules. The list keeps the rows' order: it is never sorted by live totals.
// Tracking builds a chosen week with this too (week_scores only for the current week, no today).
WeeklyStatsResponse buildWeeklyStats(const std::vector<ProjectWeekRow>& rows,
                                     const ScoreMap* week_scores, const ScoreMap* today_scores);

// The user's live projects for one ISO week with that week's goal row and view total, highest
// stored total first ("error querying weekly stats: ..." / "error scanning weekly stats row:
// ..."). Tracking keeps only the rows that have a minimum goal.
platform::Result<std::vector<ProjectWeekRow>> readProjectWeekRows(App& app, int64_t user_id,
                                                                  platform::IsoWeek week);

// The same rows for several users in one statement, by user id (every asked user present). A
// failure is returned, not logged: the callers then read user by user.
platform::Result<std::map<int64_t, std::vector<ProjectWeekRow>>> readProjectWeekRowsOfUsers(
    App& app, const std::vector<int64_t>& user_ids, platform::IsoWeek week);

// The caller's current week without pending draft points, for the daily report. Failures of the
// sums or the project query are returned ("error getting current week scores: ...", "error
// getting today scores: ...", "error querying weekly stats: ...", "error scanning weekly stats
// row: ..."); wishes and the confirmation flag only log theirs.
platform::Result<WeeklyStatsResponse> getWeeklyStatsDataForUser(
    App& app, int64_t user_id, platform::Instant now = platform::now());

// GET /api/weekly-stats and /zentrik-feed: the caller's current week with the pending draft
// points added to the week's and today's sums and listed by project.
Response getWeeklyStatsHandler(App& app, const Request& req, server::UserId user_id);
// The same at a given moment (the week and today follow `now`).
Response getWeeklyStatsHandler(App& app, const Request& req, server::UserId user_id,
                               platform::Instant now);

}  // namespace zentrik::statistics

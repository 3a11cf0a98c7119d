#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/time.h"
#include "statistics/weekly_stats.h"

namespace zentrik::statistics {

// One project of a followed user's week: the goal score and the week's goal priority.
struct TrackingProjectStats {
  std::string project_name;
  double calculated_score = 0;
  std::optional<int64_t> priority;  // left out when the week's goal row has none
};

struct TrackingUserStats {
  int64_t user_id = 0;
  std::string user_name;
  bool is_current_user = false;
  std::optional<double> total;
  std::vector<TrackingProjectStats> projects;
  int64_t priorities_confirmed_year = 0;
  int64_t priorities_confirmed_week = 0;
};

struct TrackingStatsResponse {
  int64_t week_number = 0;
  int64_t year = 0;
  std::vector<TrackingUserStats> users;
};

platform::OrderedJson toJson(const TrackingStatsResponse& r);

// The week's projects as tracking lists them: by the goal row's priority, lowest first, a
// project without priority after every numbered one.
std::vector<TrackingProjectStats> trackingProjectsByPriority(
    const std::vector<WeeklyProjectStats>& projects);

// Puts the caller's entry first; the others keep their order.
void moveCurrentUserFirst(std::vector<TrackingUserStats>& users);

// One user's figures for a chosen ISO week: only the projects with a goal row for that week,
// ordered by the weekly report view's total of the week; for the current week (of `now` in
// TIMEZONE) the live sums replace the view's totals. No today's change, pending points, wishes
// or confirmation flag. Errors: "error getting current week scores: ...", "error querying
// weekly stats: ...", "error scanning weekly stats row: ...".
platform::Result<WeeklyStatsResponse> getWeeklyStatsDataForUserAndWeek(
    core::App& app, int64_t user_id, int64_t year, int64_t week,
    platform::Instant now = platform::now());

// The same for several users, each user's answer by id: the figures of all of them in a fixed
// number of statements, and user by user (with the errors above) when that read fails.
std::map<int64_t, platform::Result<WeeklyStatsResponse>> getWeeklyStatsDataForUsersAndWeek(
    core::App& app, const std::vector<int64_t>& user_ids, int64_t year, int64_t week,
    platform::Instant now = platform::now());

}  // namespace zentrik::statistics

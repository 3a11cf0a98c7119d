/*
 * Computes the week figures of followed users and shapes them for the tracking answer. Both
 * readers find out whether the chosen week is the current one, fetch live sums if it is, read the
 * project rows and pass the two through followedWeek, so single and batched answers follow one
 * rule. The batched reader falls back to the single one when a shared read fails, which turns one
 * common failure into a separate result per user. The remaining functions work on values in
 * memory: they sort projects, put the caller first and write JSON.
 */
#include "statistics/tracking_stats.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/log.h"
#include "statistics/week_scores.h"

namespace zentrik::statistics {
namespace {

// Where a project without priority sorts: after every priority a user sets in practice.
constexpr int64_t kNoPrioritySortKey = 99;

// Guards the narrowing cast of the week to int below; both 32-bit limits themselves still pass.
bool fitsInteger(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

platform::OrderedJson toJson(const TrackingStatsResponse& r) {
  // Created as an array, like projects below, so that an empty list is still written as a list.
  platform::OrderedJson users = platform::OrderedJson::array();
  for (const TrackingUserStats& u : r.users) {
    platform::OrderedJson projects = platform::OrderedJson::array();
    for (const TrackingProjectStats& p : u.projects) {
      platform::OrderedJson project = platform::OrderedJson::object();
      project["project_name"] = p.project_name;
      project["calculated_score"] = p.calculated_score;
      // An unset priority leaves the key out instead of writing null; total below is treated the
      // same way. The confirmed year and week are written in any case, as 0 when nobody filled
      // them in.
      if (p.priority) project["priority"] = *p.priority;
      projects.push_back(std::move(project));
    }
    platform::OrderedJson user = platform::OrderedJson::object();
    user["user_id"] = u.user_id;
    user["user_name"] = u.user_name;
    user["is_current_user"] = u.is_current_user;
    if (u.total) user["total"] = *u.total;
    user["projects"] = std::move(projects);
    user["priorities_confirmed_year"] = u.priorities_confirmed_year;
    user["priorities_confirmed_week"] = u.priorities_confirmed_week;
    users.push_back(std::move(user));
  }
  platform::OrderedJson out = platform::OrderedJson::object();
  out["week_number"] = r.week_number;
  out["year"] = r.year;
  out["users"] = std::move(users);
  return out;
}

std::vector<TrackingProjectStats> trackingProjectsByPriority(
    const std::vector<WeeklyProjectStats>& projects) {
  std::vector<TrackingProjectStats> out;
  out.reserve(projects.size());
  for (const WeeklyProjectStats& p : projects) {
    out.push_back({p.project_name, p.calculated_score, p.priority});
  }
  std::stable_sort(
      out.begin(), out.end(), [](const TrackingProjectStats& a, const TrackingProjectStats& b) {
        // Priorities none, 2, 1 come out as 1, 2, none. The sort is stable, so projects with equal
        // keys stay in the order the weekly figures had.
        return a.priority.value_or(kNoPrioritySortKey) < b.priority.value_or(kNoPrioritySortKey);
      });
  return out;
}

void moveCurrentUserFirst(std::vector<TrackingUserStats>& users) {
  // A stable partition rather than a sort: with the caller third in A, B, caller, C the result is
  // caller, A, B, C. Without a caller's entry nothing moves.
  std::stable_partition(users.begin(), users.end(),
                        [](const TrackingUserStats& u) { return u.is_current_user; });
}

namespace {

// A week's figures from rows and live sums already read (the rule of the one-user reader).
WeeklyStatsResponse followedWeek(std::vector<ProjectWeekRow> rows, const ScoreMap* live) {
  // A project without a goal for the week is not followed in it at all.
  std::vector<ProjectWeekRow> with_goal;
  // The rows are held by value, so those kept can be moved out instead of copied.
  for (ProjectWeekRow& row : rows) {
    if (row.min_goal_score) with_goal.push_back(std::move(row));
  }
  // A null live pointer means that the week is not the current one; an empty map is different, a
  // current week without any sums yet.
  WeeklyStatsResponse stats = buildWeeklyStats(with_goal, live, nullptr);
  stats.wishes.clear();
  stats.pending_scores_by_project.clear();
  stats.priorities_confirmed = false;
  return stats;
}

}  // namespace

std::map<int64_t, platform::Result<WeeklyStatsResponse>> getWeeklyStatsDataForUsersAndWeek(
    core::App& app, const std::vector<int64_t>& user_ids, int64_t year, int64_t week,
    platform::Instant now) {
  std::map<int64_t, platform::Result<WeeklyStatsResponse>> out;
  // Used before anything is put into out, so an answer never mixes batched and single reads.
  auto one_by_one = [&] {
    for (int64_t id : user_ids) {
      out.insert_or_assign(id, getWeeklyStatsDataForUserAndWeek(app, id, year, week, now));
    }
    return out;
  };
  // Out-of-range values take the single reader's path, which gives each user empty figures without
  // a database read.
  if (!fitsInteger(year) || !fitsInteger(week)) return one_by_one();
  const platform::IsoWeek chosen{year, static_cast<int>(week)};
  // The same now also goes to the live score read, so both agree on the week even when the call
  // runs across a week's end.
  const bool is_current = chosen == currentWeekKey(now);

  std::map<int64_t, ScoreMap> live;
  if (is_current) {
    platform::Result<std::map<int64_t, ScoreMap>> scores =
        getCurrentWeekScoresOfUsers(app, user_ids, now);
    if (!scores) return one_by_one();  // each user's own read then logs its failure
    live = std::move(*scores);
  }
  platform::Result<std::map<int64_t, std::vector<ProjectWeekRow>>> rows =
      readProjectWeekRowsOfUsers(app, user_ids, chosen);
  if (!rows) return one_by_one();
  for (int64_t id : user_ids) {
    // Indexing creates an empty entry for a user missing from either map, so a user without rows
    // or live points still gets an answer.
    out.insert_or_assign(id,
                         followedWeek(std::move((*rows)[id]), is_current ? &live[id] : nullptr));
  }
  return out;
}

platform::Result<WeeklyStatsResponse> getWeeklyStatsDataForUserAndWeek(core::App& app,
                                                                       int64_t user_id,
                                                                       int64_t year, int64_t week,
                                                                       platform::Instant now) {
  // The goal columns are 32-bit: a year or week beyond them names a week no goal row has.
  if (!fitsInteger(year) || !fitsInteger(week)) return buildWeeklyStats({}, nullptr, nullptr);
  const platform::IsoWeek chosen{year, static_cast<int>(week)};
  const bool is_current = chosen == currentWeekKey(now);

  ScoreMap live;
  if (is_current) {
    platform::Result<ScoreMap> scores = getCurrentWeekScores(app, user_id, now);
    // A failed live read ends the call: the figures are not built from the rows alone. The failure
    // is logged and given a prefix here, while a failed row read below is handed on as it came.
    if (!scores) {
      platform::logf("Error getting current week scores: {}", scores.error().message);
      return platform::wrap("error getting current week scores: ", std::move(scores).error());
    }
    live = std::move(*scores);
  }

  platform::Result<std::vector<ProjectWeekRow>> rows = readProjectWeekRows(app, user_id, chosen);
  if (!rows) return std::move(rows).error();
  return followedWeek(std::move(*rows), is_current ? &live : nullptr);
}

}  // namespace zentrik::statistics

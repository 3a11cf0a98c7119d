/*
 * Checks the steps that shape a tracking answer without a database: ordering a user's projects by
 * priority, moving the caller to the front of the users, and writing the JSON with its exact field
 * order.
 */
#include "statistics/tracking_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json.h"

namespace zentrik::statistics {
namespace {

WeeklyProjectStats project(std::string name, std::optional<int64_t> priority, double score = 0) {
  WeeklyProjectStats p;
  p.project_name = std::move(name);
  p.priority = priority;
  p.calculated_score = score;
  return p;
}

std::vector<std::string> names(const std::vector<TrackingProjectStats>& projects) {
  std::vector<std::string> out;
  for (const TrackingProjectStats& p : projects) out.push_back(p.project_name);
  return out;
}

TEST(TrackingStatsTest, ProjectsGoByPriorityWithoutPriorityLast) {
  // The input is deliberately out of order. Priorities compare as plain numbers, so -1 comes
  // before 0.
  std::vector<TrackingProjectStats> sorted =
      trackingProjectsByPriority({project("none", std::nullopt), project("p2", 2), project("p1", 1),
                                  project("p0", 0), project("p100", 100), project("neg", -1)});
  // No priority sorts as 99: after every ordinary priority, before a larger one.
  EXPECT_EQ(names(sorted), (std::vector<std::string>{"neg", "p0", "p1", "p2", "none", "p100"}));
}

TEST(TrackingStatsTest, TheCallerComesFirstAndTheOthersKeepTheirOrder) {
  std::vector<TrackingUserStats> users(4);
  for (size_t i = 0; i < users.size(); ++i) users[i].user_id = static_cast<int64_t>(i + 1);
  users[2].is_current_user = true;
  // The third user is moved, not swapped with the first: a swap would give 3, 2, 1, 4 and break
  // the order of the others.
  moveCurrentUserFirst(users);
  std::vector<int64_t> ids;
  for (const TrackingUserStats& u : users) ids.push_back(u.user_id);
  EXPECT_EQ(ids, (std::vector<int64_t>{3, 1, 2, 4}));
}

TEST(TrackingStatsTest, JsonKeepsFieldOrderAndLeavesOutAMissingPriority) {
  TrackingStatsResponse r;
  r.week_number = 3;
  r.year = 2025;
  TrackingUserStats u;
  u.user_id = 7;
  u.user_name = "ann@example.com";
  u.is_current_user = true;
  u.total = 106.6667;
  // Walk has no priority, so its key must be missing from the JSON rather than null.
  u.projects = {{"Read", 125, 1}, {"Walk", 50, std::nullopt}};
  u.priorities_confirmed_year = 2025;
  u.priorities_confirmed_week = 2;
  r.users = {u};
  EXPECT_EQ(
      platform::marshalJson(toJson(r)),
      R"({"week_number":3,"year":2025,"users":[{"user_id":7,"user_name":"ann@example.com",)"
      R"("is_current_user":true,"total":106.6667,"projects":[{"project_name":"Read",)"
      R"("calculated_score":125,"priority":1},{"project_name":"Walk","calculated_score":50}],)"
      R"("priorities_confirmed_year":2025,"priorities_confirmed_week":2}]})");
  // An answer without users still carries an empty array, so readers can loop over it without a
  // null check.
  EXPECT_EQ(platform::marshalJson(toJson(TrackingStatsResponse{1, 2024, {}})),
            R"({"week_number":1,"year":2024,"users":[]})");
}

}  // namespace
}  // namespace zentrik::statistics

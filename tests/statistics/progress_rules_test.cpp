/*
 * Checks the scoring rules from the bottom up: rounding, the score of one project against its goal
 * range, group means and the overall percentage, and last buildWeeklyStats and toJson, which put
 * these together. Rows and score maps are built in memory, with no database. The later
 * expectations rest on the earlier rules, so a changed rounding or group weight shows up in
 * several tests.
 */
#include "statistics/progress_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "statistics/weekly_stats.h"

namespace zentrik::statistics {
namespace {

// Adding the half before cutting pulls negative values toward zero: -12.125 * 100 + 0.5 is -1212,
// so -12.12, and even the whole number -25 becomes -2499.5, cut to -2499, so -24.99.
TEST(ProgressRoundingTest, AddsOneHalfAndCutsTowardZero) {
  struct Case {
    double in;
    double two;
    double four;
  };
  for (const Case& c : std::vector<Case>{
           {12.125, 12.13, 12.125},
           {-12.125, -12.12, -12.1249},
           {-12.347, -12.34, -12.3469},
           {-25, -24.99, -24.9999},
           {0.004, 0, 0.004},
           {-0.004, 0, -0.0039},
           {106.66666666, 106.67, 106.6667},
       }) {
    EXPECT_DOUBLE_EQ(roundToTwoDecimals(c.in), c.two) << c.in;
    EXPECT_DOUBLE_EQ(roundToFourDecimals(c.in), c.four) << c.in;
  }
  // Beyond any integer type the value comes back as it was instead of overflowing.
  EXPECT_DOUBLE_EQ(roundToTwoDecimals(1e300), 1e300);
  EXPECT_DOUBLE_EQ(roundToFourDecimals(-1e300), -1e300);
  EXPECT_TRUE(std::isinf(roundToTwoDecimals(std::numeric_limits<double>::infinity())));
}

// Up to the minimum the score is total / min * 100. From there to the maximum a bonus grows
// linearly to 50 for priority 1, 35 for priority 2 and 20 otherwise, so 15 in 10..20 at priority 2
// gives 100 + 0.5 * 35 = 117.5. Without a maximum above the minimum the score stops at 100, and a
// minimum of 0 or less gives 0.
TEST(ProgressGoalScoreTest, FollowsTheGoalRangeAndPriorityBonus) {
  struct Case {
    double total;
    double min;
    std::optional<double> max;
    std::optional<int64_t> priority;
    double want;
  };
  const std::optional<int64_t> none;
  for (const Case& c : std::vector<Case>{
           {5, 10, 20, 1, 50},      {10, 10, 20, 1, 100},    {15, 10, 20, 1, 125},
           {20, 10, 20, 1, 150},    {30, 10, 20, 1, 150},    {5, 10, 20, 2, 50},
           {10, 10, 20, 2, 100},    {15, 10, 20, 2, 117.5},  {20, 10, 20, 2, 135},
           {30, 10, 20, 2, 135},    {15, 10, 20, none, 110}, {20, 10, 20, none, 120},
           {30, 10, 20, none, 120}, {15, 10, 20, 3, 110},    {15, 10, 20, -1, 110},
           {10, 10, {}, 1, 100},    {1000, 10, {}, 1, 100},  {-2.5, 10, {}, none, -24.99},
           {50, 0, 20, 1, 0},       {50, -5, 20, 1, 0},      {15, 10, 10, 1, 100},
           {15, 10, 5, 1, 100},     {1, 3, {}, none, 33.33}, {2, 3, {}, none, 66.67},
       }) {
    EXPECT_DOUBLE_EQ(calculateGoalScore(c.total, c.min, c.max, c.priority), c.want)
        << c.total << " in " << c.min << ".." << c.max.value_or(-1) << " p"
        << c.priority.value_or(-99);
  }
}

// Groups 1 and 2 are plain means; group 0 is its mean times 1.2, at most 120: 50 and 60 give 55 *
// 1.2 = 66, while 110 gives 120, not 132. A missing or empty list counts as fully met, so no lists
// at all give (100 + 100 + 120) / 3 = 106.6667.
TEST(ProgressGroupsTest, MeansPerGroupWithTheWeightedCappedGroupZero) {
  struct Case {
    std::string name;
    GroupLists groups;
    double g1, g2, g0, overall;
  };
  for (const Case& c : std::vector<Case>{
           {"no lists", {}, 100, 100, 120, 106.6667},
           {"empty lists", {{1, {}}, {2, {}}, {0, {}}}, 100, 100, 120, 106.6667},
           {"capped group 0", {{1, {100, 50}}, {2, {}}, {0, {110}}}, 75, 100, 120, 98.3333},
           {"weighted group 0", {{0, {50, 60}}}, 100, 100, 66, 88.6667},
           {"other keys unread",
            {{3, {0}}, {-1, {0}}, {2, {33.333333}}},
            100,
            33.3333,
            120,
            84.4444},
       }) {
    // The three results are dereferenced unchecked below, so calculateGroupsProgress has to fill
    // each one, even for a group without a list.
    GroupsProgress p = calculateGroupsProgress(c.groups);
    EXPECT_DOUBLE_EQ(*p.Group1, c.g1) << c.name;
    EXPECT_DOUBLE_EQ(*p.Group2, c.g2) << c.name;
    EXPECT_DOUBLE_EQ(*p.Group0, c.g0) << c.name;
    EXPECT_DOUBLE_EQ(calculateOverallProgress(p), c.overall) << c.name;
  }
  // An absent group is not the same as an empty list: it drops out of the divisor, so 50 and 25
  // give 37.5, and with no group left the result is 0.
  EXPECT_DOUBLE_EQ(calculateOverallProgress(GroupsProgress{}), 0);
  EXPECT_DOUBLE_EQ(calculateOverallProgress(GroupsProgress{50, std::nullopt, 25}), 37.5);
}

TEST(ProgressGroupsTest, OnlyPositiveMinimumsJoinUnderTheirPriority) {
  GroupLists groups;
  addToGroups(groups, 10, 1, 80);
  addToGroups(groups, 10, std::nullopt, 90);
  addToGroups(groups, 0, 1, 0);
  addToGroups(groups, -3, 2, 0);
  addToGroups(groups, 5, 1, 40);
  // Comparing the whole map also shows that the skipped minimum of -3 leaves no empty list under
  // key 2, and that scores keep the order of the calls.
  EXPECT_EQ(groups, (GroupLists{{1, {80, 40}}, {0, {90}}}));
}

ProjectWeekRow row(int64_t id, double stored, std::optional<double> min = {},
                   std::optional<double> max = {}, std::optional<int64_t> priority = {}) {
  return ProjectWeekRow{id,       "P" + std::to_string(id),    stored, min, max,
                        priority, "#0000" + std::to_string(id)};
}

TEST(WeeklyStatsBuildTest, LiveTotalsReplaceStoredOnesWithoutReordering) {
  // The rows come ordered by the stored totals 30 and 10; the live totals 5 and 50 keep that.
  std::vector<ProjectWeekRow> rows = {row(1, 30, 10, 20, 1), row(2, 10, 10, std::nullopt, 2),
                                      row(3, 7), row(4, 0, 0, 0, 1)};
  // Project 9 has sums but no row, so it must not appear among the four results.
  ScoreMap week = {{1, 5}, {2, 50}, {9, 100}};
  ScoreMap today = {{1, 2.5}, {2, 0}, {9, 1}};
  WeeklyStatsResponse r = buildWeeklyStats(rows, &week, &today);

  ASSERT_EQ(r.projects.size(), 4u);
  EXPECT_EQ(r.projects[0].project_id, 1);
  EXPECT_DOUBLE_EQ(r.projects[0].total_score, 5);
  EXPECT_DOUBLE_EQ(r.projects[0].calculated_score, 50);
  EXPECT_EQ(r.projects[0].today_change, 2.5);
  EXPECT_EQ(r.projects[1].project_id, 2);
  EXPECT_DOUBLE_EQ(r.projects[1].total_score, 50);
  EXPECT_DOUBLE_EQ(r.projects[1].calculated_score, 100);
  EXPECT_EQ(r.projects[1].today_change, std::nullopt) << "a zero sum today shows no change";
  // No live sum: the stored total stands; no goal row: minimum 0, no goal score, no group.
  EXPECT_DOUBLE_EQ(r.projects[2].total_score, 7);
  EXPECT_DOUBLE_EQ(r.projects[2].min_goal_score, 0);
  EXPECT_DOUBLE_EQ(r.projects[2].calculated_score, 0);
  // Groups: 1 = [50], 2 = [100], 0 empty (120); project 4's minimum 0 joins none.
  EXPECT_EQ(r.group_progress_1, 50);
  EXPECT_EQ(r.group_progress_2, 100);
  EXPECT_EQ(r.group_progress_0, 120);
  EXPECT_EQ(r.total, 90);

  // Without maps (a past week of tracking) the stored totals stand and nothing changes today.
  WeeklyStatsResponse stored = buildWeeklyStats(rows, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(stored.projects[0].total_score, 30);
  // 30 lies above the maximum of 20, so the priority 1 score stops at 150.
  EXPECT_DOUBLE_EQ(stored.projects[0].calculated_score, 150);
  EXPECT_EQ(stored.projects[0].today_change, std::nullopt);
}

// 12 in 10..20.5 at priority 2 is 100 + 2 / 10.5 * 35 = 106.67, and the total is (100 + 106.67 +
// 120) / 3 = 108.89.
TEST(WeeklyStatsBuildTest, JsonKeepsFieldOrderAndLeavesAbsentFieldsOut) {
  std::vector<ProjectWeekRow> rows = {row(1, 0, 10, 20.5, 2), row(2, 0)};
  ScoreMap week = {{1, 12}};
  ScoreMap today = {{1, -1.5}};
  WeeklyStatsResponse r = buildWeeklyStats(rows, &week, &today);
  // The numeric keys become JSON strings and come out in text order: 10, 100, 9.
  r.pending_scores_by_project = {{9, 1.5}, {10, 2}, {100, -3}};
  r.priorities_confirmed = true;
  EXPECT_EQ(platform::writeJson(toJson(r)),
            R"({"total":108.89,"group_progress_1":100,"group_progress_2":106.67,)"
            R"("group_progress_0":120,"projects":[)"
            R"({"project_id":1,"project_name":"P1","total_score":12,"min_goal_score":10,)"
            R"("max_goal_score":20.5,"priority":2,"calculated_score":106.67,"today_change":-1.5,)"
            R"("color":"#00001"},)"
            R"({"project_id":2,"project_name":"P2","total_score":0,"min_goal_score":0,)"
            R"("calculated_score":0,"color":"#00002"}],)"
            R"("pending_scores_by_project":{"10":2,"100":-3,"9":1.5},"priorities_confirmed":true})"
            "\n");

  // With no projects the list is still written as [], while an empty pending map is left out.
  WeeklyStatsResponse empty = buildWeeklyStats({}, nullptr, nullptr);
  EXPECT_EQ(platform::writeJson(toJson(empty)),
            R"({"total":106.6667,"group_progress_1":100,"group_progress_2":100,)"
            R"("group_progress_0":120,"projects":[],"priorities_confirmed":false})"
            "\n");
}

}  // namespace
}  // namespace zentrik::statistics

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace zentrik::statistics {

// Points per project id. A project without points in the period has no entry.
using ScoreMap = std::map<int64_t, double>;

// Goal scores per priority group key (the goal row's priority, 0 for none), in reading order.
using GroupLists = std::map<int64_t, std::vector<double>>;

struct GroupsProgress {
  std::optional<double> Group1;
  std::optional<double> Group2;
  std::optional<double> Group0;
};

// x * 10^k + 0.5, cut toward zero, divided by 10^k: so -12.125 becomes -12.12, not -12.13, and a
// negative value that already has k decimals moves one unit toward zero. Values too large for
// any fraction come back unchanged rather than through an integer that cannot hold them.
double roundToTwoDecimals(double x);
double roundToFourDecimals(double x);

// One project's week against its goal range: 0 without a positive minimum; below the minimum
// the share of it in percent (unbounded below); from the minimum up 100, plus up to the
// priority's bonus (50, 35, else 20) for the way from the minimum to a maximum above it.
double calculateGoalScore(double total, double min_goal, std::optional<double> max_goal,
                          std::optional<int64_t> priority);

// Group membership: only a project with a positive minimum goal counts, under its priority (0
// when it has none).
void addToGroups(GroupLists& groups, double min_goal, std::optional<int64_t> priority,
                 double goal_score);

// The means of groups 1, 2 and 0 (an empty group counts 100; group 0 is weighted by 1.2 and
// capped at 120). Other keys are never read.
GroupsProgress calculateGroupsProgress(const GroupLists& groups);

// The mean of the present group values, 0 when none is present.
double calculateOverallProgress(const GroupsProgress& progress);

}  // namespace zentrik::statistics

/*
 * Turns point totals into percentages in three steps: calculateGoalScore rates one project,
 * addToGroups files the score under its priority, and calculateGroupsProgress with
 * calculateOverallProgress averages the groups and then the averages. The functions are pure apart
 * from addToGroups, which appends to the caller's map. Each percentage is rounded before it is
 * returned, so later means build on rounded values.
 */
#include "statistics/progress_rules.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace zentrik::statistics {
namespace {

double roundTo(double x, double scale) {
  double scaled = x * scale + 0.5;
  // Past 2^53 a double has no fraction left to cut, and an integer type could not hold it.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9007199254740992.0) return x;
  return std::trunc(scaled) / scale;
}

double bonusLimit(std::optional<int64_t> priority) {
  // An empty optional equals no number, so a project without priority gets the 20 as well.
  if (priority == 1) return 50;
  if (priority == 2) return 35;
  return 20;
}

double meanOr100(const GroupLists& groups, int64_t key) {
  auto it = groups.find(key);
  if (it == groups.end() || it->second.empty()) return 100;
  return std::accumulate(it->second.begin(), it->second.end(), 0.0) /
         static_cast<double>(it->second.size());
}

}  // namespace

double roundToTwoDecimals(double x) { return roundTo(x, 100); }
double roundToFourDecimals(double x) { return roundTo(x, 10000); }

double calculateGoalScore(double total, double min_goal, std::optional<double> max_goal,
                          std::optional<int64_t> priority) {
  const double max = max_goal.value_or(0);
  const double limit = bonusLimit(priority);
  double score;
  // Handled first, which keeps a zero minimum out of the division below.
  if (min_goal <= 0) {
    score = 0;
  } else if (total < min_goal) {
    score = total / min_goal * 100;
  } else if (min_goal < max) {
    // With a total of 15, a range of 10 to 20 and priority 1, the ratio is 0.5 and the score 100 +
    // 0.5 * 50 = 125.
    double ratio = (std::min(total, max) - min_goal) / (max - min_goal);
    ratio = std::clamp(ratio, 0.0, 1.0);
    score = std::min(100 + ratio * limit, 100 + limit);
  } else {
    score = 100;
  }
  return roundToTwoDecimals(score);
}

void addToGroups(GroupLists& groups, double min_goal, std::optional<int64_t> priority,
                 double goal_score) {
  if (min_goal <= 0) return;
  groups[priority.value_or(0)].push_back(goal_score);
}

GroupsProgress calculateGroupsProgress(const GroupLists& groups) {
  GroupsProgress out;
  out.Group1 = roundToFourDecimals(meanOr100(groups, 1));
  out.Group2 = roundToFourDecimals(meanOr100(groups, 2));
  out.Group0 = roundToFourDecimals(std::min(meanOr100(groups, 0) * 1.2, 120.0));
  return out;
}

double calculateOverallProgress(const GroupsProgress& progress) {
  double sum = 0;
  int count = 0;
  // With no scores at all the groups are 100, 100 and 120, which gives 106.6667.
  for (const std::optional<double>& g : {progress.Group1, progress.Group2, progress.Group0}) {
    if (!g) continue;
    sum += *g;
    ++count;
  }
  if (count == 0) return 0;
  return roundToFourDecimals(sum / count);
}

}  // namespace zentrik::statistics

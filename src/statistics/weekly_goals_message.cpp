#include "statistics/weekly_goals_message.h"

#include "platform/numbers.h"

namespace zentrik::statistics {

std::string formatWeeklyGoalsMessage(const std::vector<WeeklyGoalSetup>& goals) {
  if (goals.empty()) return "";
  // A list of only unnamed projects still gets the header: the user learns the week started.
  std::string text = "*🎯 Цели:*\n\n";
  for (const WeeklyGoalSetup& goal : goals) {
    if (goal.project_name.empty()) continue;
    std::string range = goal.max_goal_score
                            ? " от " + platform::formatF(goal.min_goal_score, 2) + " до " +
                                  platform::formatF(*goal.max_goal_score, 2)
                            : " мин. " + platform::formatF(goal.min_goal_score, 2);
    text += "*" + goal.project_name + "*:" + range + "\n";
  }
  return text;
}

}  // namespace zentrik::statistics

#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zentrik::statistics {

// One project's goal range for the current week, as the goals message and the administrators'
// listing show it.
struct WeeklyGoalSetup {
  std::string project_name;
  double min_goal_score = 0;
  std::optional<double> max_goal_score;  // none: the project has no history yet
};

// The Telegram goals message (Markdown): a bold header and one line per named project; the empty
// text for no goals at all.
std::string formatWeeklyGoalsMessage(const std::vector<WeeklyGoalSetup>& goals);

}  // namespace zentrik::statistics

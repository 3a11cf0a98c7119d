#include "statistics/daily_report_text.h"

#include "platform/numbers.h"

namespace zentrik::statistics {

std::string formatDailyReport(const WeeklyStatsResponse* stats) {
  if (stats == nullptr || stats->projects.empty()) return "";
  std::string text = "*📈 Отчет:*\n\n";
  for (const WeeklyProjectStats& p : stats->projects) {
    const std::string& name = p.project_name.empty() ? "Без названия" : p.project_name;
    // A negative total brings its own minus sign; zero and up get a plus.
    std::string total = (p.total_score >= 0 ? "+" : "") + platform::formatF(p.total_score, 2);
    std::string goal;
    if (stats->priorities_confirmed) {
      // The range is joined by an en dash without spaces.
      goal = p.max_goal_score ? " (Цель: " + platform::formatF(p.min_goal_score, 1) + "–" +
                                    platform::formatF(*p.max_goal_score, 1) + ")"
                              : " (Цель: мин. " + platform::formatF(p.min_goal_score, 1) + ")";
    }
    text += "*" + name + "*: " + total + goal + "\n";
  }
  text +=
      "\n---\n*Общее выполнение целей*: " + platform::formatF(stats->total.value_or(0), 1) + "%";
  return text;
}

}  // namespace zentrik::statistics

/*
 * Checks the exact text that formatDailyReport builds from a WeeklyStatsResponse: a header, a line
 * per project, and a footer with the overall percentage. The tests build the structs in memory and
 * compare whole strings, so a changed space or line break fails them too.
 */
#include "statistics/daily_report_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentrik::statistics {
namespace {

constexpr const char* kHeader = "*📈 Отчет:*\n\n";

WeeklyProjectStats project(std::string name, double total, double min_goal,
                           std::optional<double> max_goal) {
  WeeklyProjectStats p;
  p.project_name = std::move(name);
  p.total_score = total;
  p.min_goal_score = min_goal;
  p.max_goal_score = max_goal;
  return p;
}

TEST(DailyReportTextTest, NoStatisticsOrNoProjectsSendNothing) {
  EXPECT_EQ(formatDailyReport(nullptr), "");
  WeeklyStatsResponse empty;
  // The total and the confirmation are filled in so that the empty text can come from nothing but
  // the missing projects.
  empty.total = 106.6667;
  empty.priorities_confirmed = true;
  EXPECT_EQ(formatDailyReport(&empty), "");
}

TEST(DailyReportTextTest, ProjectLinesFollowTheConfirmation) {
  struct Case {
    const char* what;
    WeeklyProjectStats project;
    bool confirmed;
    std::string line;
  };
  // The maximum decides the goal's form: a missing one gives "мин.", while 0.0 is a real maximum
  // and prints a range. The unconfirmed "Reading" case carries the same goals as the first, so it
  // is the flag that hides them. Totals have two decimals, 1.239 becoming 1.24. Goals have one:
  // 3.96 becomes 4.0, and 2.25, which is an exact tie in binary, goes to the even digit, 2.2.
  const std::vector<Case> cases = {
      {"range", project("Reading", 12.5, 10, 17.0), true, "*Reading*: +12.50 (Цель: 10.0–17.0)"},
      {"minimum only", project("Sport", -3, 0, std::nullopt), true,
       "*Sport*: -3.00 (Цель: мин. 0.0)"},
      {"zero range", project("Even", 0, 0, 0.0), true, "*Even*: +0.00 (Цель: 0.0–0.0)"},
      {"unconfirmed shows only the total", project("Reading", 12.5, 10, 17.0), false,
       "*Reading*: +12.50"},
      {"zero total has a plus", project("Zero", 0, 0, std::nullopt), false, "*Zero*: +0.00"},
      {"unnamed project", project("", 1.239, 0, std::nullopt), false, "*Без названия*: +1.24"},
      {"goal decimals", project("G", 1, 2.25, 3.96), true, "*G*: +1.00 (Цель: 2.2–4.0)"},
  };
  for (const Case& c : cases) {
    WeeklyStatsResponse stats;
    stats.total = 98.33335;
    stats.priorities_confirmed = c.confirmed;
    stats.projects = {c.project};
    EXPECT_EQ(formatDailyReport(&stats),
              std::string(kHeader) + c.line + "\n\n---\n*Общее выполнение целей*: 98.3%")
        << c.what;
  }
}

TEST(DailyReportTextTest, ProjectsKeepTheirOrderAndTheFooterEndsTheText) {
  WeeklyStatsResponse stats;
  stats.total = 106.6667;
  // Sorting by name or by highest score would put A first, so B in front shows that the input
  // order is kept. The footer total also stays above 100, with no line break after the percent
  // sign.
  stats.projects = {project("B", 5, 0, std::nullopt), project("A", 50, 0, std::nullopt)};
  EXPECT_EQ(formatDailyReport(&stats),
            "*📈 Отчет:*\n\n*B*: +5.00\n*A*: +50.00\n\n---\n*Общее выполнение целей*: 106.7%");
}

}  // namespace
}  // namespace zentrik::statistics

/*
 * Pins the exact text of the weekly goals message: no goals give an empty string, otherwise a
 * header is followed by one line per named project.
 */
#include "statistics/weekly_goals_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentrik::statistics {
namespace {

constexpr const char* kHeader = "*🎯 Цели:*\n\n";

// An empty string is not the same as the header alone, which a list of only unnamed projects still
// gives.
TEST(WeeklyGoalsMessageTest, NoGoalsSendNothing) { EXPECT_EQ(formatWeeklyGoalsMessage({}), ""); }

TEST(WeeklyGoalsMessageTest, OneLinePerNamedProjectInTheGivenOrder) {
  struct Case {
    const char* what;
    std::vector<WeeklyGoalSetup> goals;
    std::string lines;  // after the header
  };
  // The double nearest to 1.005 lies just below it, so two decimals give 1.00, while 2.0 / 3
  // rounds up to 0.67.
  const std::vector<Case> cases = {
      {"range", {{"Reading", 25, 42.5}}, "*Reading*: от 25.00 до 42.50\n"},
      {"no maximum", {{"Sport", 0, std::nullopt}}, "*Sport*: мин. 0.00\n"},
      {"zero range is a range", {{"Even", 0, 0.0}}, "*Even*: от 0.00 до 0.00\n"},
      {"negative average", {{"Debt", -10, -20.0}}, "*Debt*: от -10.00 до -20.00\n"},
      {"rounded to two decimals", {{"A", 1.005, 2.0 / 3}}, "*A*: от 1.00 до 0.67\n"},
      {"order kept, unnamed skipped",
       {{"Zeta", 1, std::nullopt}, {"", 5, 6.0}, {"Alpha", 2, 3.0}},
       "*Zeta*: мин. 1.00\n*Alpha*: от 2.00 до 3.00\n"},
      {"only unnamed projects leave the header", {{"", 5, std::nullopt}}, ""},
      {"Markdown left as it is", {{"a_b*c", 1, std::nullopt}}, "*a_b*c*: мин. 1.00\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatWeeklyGoalsMessage(c.goals), std::string(kHeader) + c.lines) << c.what;
  }
}

}  // namespace
}  // namespace zentrik::statistics

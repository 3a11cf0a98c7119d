/*
 * Follows a reward from its number to the finished message. A score is scaled by progress, its
 * magnitude is rounded to text, and name, sign and number become a token; tokens are kept by
 * position and then put into the templates of the task and its subtasks. The tests climb in that
 * order, so when several fail the first one is usually closest to the cause.
 */
#include "tasks/reward_template.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zentrik::tasks {
namespace {

// The score is value / base * reward, so 7.5 / 5 * 10 = 15. If the reward does not use
// progression, or the value is missing, or the base is missing or 0, the plain 10 stands. A value
// of 0 or below still counts as given and yields 0 or a negative score.
TEST(RewardScoreTest, ScalesOnlyWithProgressionValueAndNonZeroBase) {
  struct Case {
    bool use_progression;
    std::optional<double> value;
    std::optional<double> base;
    double want;
  };
  const std::vector<Case> cases = {
      {true, 7.5, 5, 15},
      {true, 2.5, 10, 2.5},
      {false, 7.5, 5, 10},
      {true, std::nullopt, 5, 10},
      {true, 7.5, std::nullopt, 10},
      {true, 7.5, 0, 10},
      {true, -5, 10, -5},
      {true, 0, 10, 0},
  };
  for (const Case& c : cases) {
    Reward r{0, "Sport", 10, c.use_progression};
    EXPECT_DOUBLE_EQ(calculateRewardScore(r, c.value, c.base), c.want);
  }
  // Division first, then the multiplication: (1 / 3) * 3 in floating point.
  Reward r{0, "P", 3, true};
  // Compared exactly, without the tolerance that EXPECT_DOUBLE_EQ allows in the loop.
  EXPECT_EQ(calculateRewardScore(r, 1, 3), (1.0 / 3.0) * 3.0);
}

// Digits beyond the fourth become zeros and no exponent is written: 123456789 gives 1235 and five
// zeros. Trailing zeros of a fraction are dropped. The sign is dropped as well, so -3 gives "3";
// the token adds it back.
TEST(ScoreNumberTest, FourSignificantDigitsInPlainDecimal) {
  struct Case {
    double in;
    const char* want;
  };
  // Rounding looks at the stored binary value, so only numbers a double holds exactly, such as
  // 1234.5, can be true ties.
  const std::vector<Case> cases = {
      {15, "15"},
      {2.5, "2.5"},
      {1.0 / 3.0, "0.3333"},
      {2.0 / 3.0, "0.6667"},
      {1234.56, "1235"},
      {1234.5, "1234"},  // exact tie: to even
      {1235.5, "1236"},
      {12345, "12340"},  // exact tie: to even
      {12355, "12360"},
      {10000, "10000"},
      {123456789, "123500000"},
      {1e21, "1000000000000000000000"},
      {0.00001234, "0.00001234"},
      {0.0001, "0.0001"},
      {0.000012345, "0.00001234"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {1, "1"},
      {100, "100"},
      {9999.5, "10000"},
      {99.995, "100"},      // stored just above the tie
      {1.0005, "1"},        // stored just below the tie
      {0.12345, "0.1235"},  // stored above 0.12345
      {0, "0"},
      {-0.0, "0"},
      {-3, "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatScoreNumber(c.in), c.want) << c.in;
  EXPECT_EQ(formatScoreNumber(std::numeric_limits<double>::infinity()), "Inf");
  EXPECT_EQ(formatScoreNumber(std::nan("")), "NaN");
}

TEST(ScoreTokenTest, SignAndMagnitude) {
  EXPECT_EQ(rewardScoreToken("Sport", 15), "**Sport+15**");
  EXPECT_EQ(rewardScoreToken("Sweets", -3), "**Sweets-3**");
  EXPECT_EQ(rewardScoreToken("Zero", 0), "**Zero+0**");
  // Negative zero compares equal to zero, so it gets a plus like any score that is not below zero.
  EXPECT_EQ(rewardScoreToken("Zero", -0.0), "**Zero+0**");
  EXPECT_EQ(rewardScoreToken("Tiny", -0.00001234), "**Tiny-0.00001234**");
  EXPECT_EQ(rewardScoreToken(" spaced name ", 1.25), "** spaced name +1.25**");
}

TEST(RewardPlaceholdersTest, Substitution) {
  // 1 and 12 share their first digit to show that the whole number is read: $12 is not <T1>
  // followed by 2, and $15, which has no token, is not <T1> followed by 5.
  const RewardStrings tokens = {{1, "<T1>"}, {3, "<T3>"}, {12, "<T12>"}};
  struct Case {
    const char* tmpl;
    const char* task;
    const char* subtask;
    const char* want;
  };
  // A backslash protects an unbraced placeholder and stays in the output. An empty subtask name
  // leaves $subtaskName as written.
  const std::vector<Case> cases = {
      {"a $1 b ${1}", "Run", "", "a <T1> b <T1>"},
      {"$15 and $1", "Run", "", "$15 and <T1>"},
      {"$1 and $15", "Run", "", "<T1> and $15"},
      {"$12 then $1", "Run", "", "<T12> then <T1>"},
      {"$1x $1", "Run", "", "<T1>x <T1>"},
      {"\\$3 stays, $3 goes", "Run", "", "\\$3 stays, <T3> goes"},
      {"\\$15 stays", "Run", "", "\\$15 stays"},
      {"\\$12 and $12", "Run", "", "\\$12 and <T12>"},
      {"$7 ${7} $", "Run", "", "$7 ${7} $"},
      {"${100} $100", "Run", "", "${100} $100"},
      {"$name did $subtaskName", "Run", "", "Run did $subtaskName"},
      {"$name did $subtaskName", "Run", "Stretch", "Run did Stretch"},
      {"$$1", "Run", "", "$<T1>"},
      {"", "Run", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replaceRewardPlaceholders(c.tmpl, tokens, c.task, c.subtask), c.want) << c.tmpl;
  }
}

TEST(RewardPlaceholdersTest, InsertedTextIsNotProtectedButTokensAreNotRescannedInTheirPass) {
  // Names are inserted before the reward passes, so a placeholder inside a name is substituted.
  EXPECT_EQ(replaceRewardPlaceholders("$name", {{1, "<T1>"}}, "task $1", ""), "task <T1>");
  // A backslash that comes in with a name does not protect the placeholder after it, unlike one
  // written in the template.
  EXPECT_EQ(replaceRewardPlaceholders("$name", {{1, "<T1>"}}, "\\$1", ""), "\\<T1>");
  // A token whose project name holds its own placeholder is inserted once, not recursively.
  EXPECT_EQ(replaceRewardPlaceholders("$1 $1", {{1, "**$1+1**"}}, "t", ""), "**$1+1** **$1+1**");
}

TEST(RewardStringsTest, LaterRewardAtAPositionWins) {
  std::vector<Reward> rewards = {{0, "A", 1, false}, {0, "B", 2, false}, {100, "C", 3, false}};
  RewardStrings s = buildRewardStrings(rewards, std::nullopt, std::nullopt);
  EXPECT_EQ(s.at(0), "**B+2**");
  // Position 100 gets a token but no template can ever name it.
  EXPECT_EQ(replaceRewardPlaceholders("$0 ${100} $100", s, "t", ""), "**B+2** ${100} $100");
}

TEST(RewardMessageTest, MainLineAndSubtaskLines) {
  // The worked example: Run with base 5 completed with 7.5, and the subtask Stretch.
  std::vector<SubtaskInfo> subs = {
      {11, "Stretch", std::string("$subtaskName $0"), std::nullopt, {{0, "Health", 2, false}}},
  };
  // Sport scales to 7.5 / 5 * 10 = 15, while Health does not use progression and keeps its 2.
  EXPECT_EQ(buildRewardMessage("Run", std::string("Ran $name ${0}"), 5, {{0, "Sport", 10, true}},
                               7.5, subs),
            "Ran Run **Sport+15**\n + Stretch **Health+2**");

  // No template: the bare name, the task's rewards record nothing; subtasks without a template
  // give no line, and one with an empty name keeps "$subtaskName".
  std::vector<SubtaskInfo> mixed = {
      {1, "NoTemplate", std::nullopt, std::nullopt, {{0, "X", 1, false}}},
      {2, "Empty", std::string(""), std::nullopt, {{0, "X", 1, false}}},
      {3, "", std::string("$subtaskName of $name: $0"), std::nullopt, {{0, "Y", 4, true}}},
  };
  // $name in a subtask's template is the parent task's name. Y has no base of its own and uses the
  // parent's 2, so value 1 gives 1 / 2 * 4 = 2.
  EXPECT_EQ(buildRewardMessage("Task", std::nullopt, 2, {{0, "Z", 1, false}}, 1, mixed),
            "Task\n + $subtaskName of Task: **Y+2**");
  // An empty template is treated like a missing one, so the reward Z leaves no trace.
  EXPECT_EQ(buildRewardMessage("Task", std::string(""), std::nullopt, {{0, "Z", 1, false}},
                               std::nullopt, {}),
            "Task");
}

TEST(RewardMessageTest, SubtaskUsesItsOwnBaseElseTheParents) {
  std::vector<SubtaskInfo> subs = {
      {1, "Own", std::string("$0"), 4, {{0, "A", 8, true}}},
      {2, "Parent", std::string("$0"), std::nullopt, {{0, "B", 8, true}}},
  };
  // The completed value 1 applies to each line and only the base differs: M and B get 1 / 2 * 8 =
  // 4, A with its own base gets 1 / 4 * 8 = 2.
  EXPECT_EQ(buildRewardMessage("T", std::string("$0"), 2, {{0, "M", 8, true}}, 1, subs),
            "**M+4**\n + **A+2**\n + **B+4**");
}

}  // namespace
}  // namespace zentrik::tasks

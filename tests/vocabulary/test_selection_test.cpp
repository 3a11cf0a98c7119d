#include "vocabulary/test_selection.h"

#include <gtest/gtest.h>

namespace zentrik::vocabulary {
namespace {

TEST(VocabularyTestSelectionTest, GroupLimitsAreSharesCutTowardZero) {
  struct Case {
    int64_t words_count, weak, hard;
  } cases[] = {
      {10, 3, 4},
      {3, 0, 1},
      {1, 0, 0},
      {7, 2, 2},
      {20, 6, 8},
      {30, 9, 12},
      {100, 30, 40},
      // Counts no test can have give empty groups, never a negative row limit.
      {0, 0, 0},
      {-10, 0, 0},
  };
  for (const Case& c : cases) {
    GroupLimits limits = groupLimits(c.words_count);
    EXPECT_EQ(limits.weak, c.weak) << c.words_count;
    EXPECT_EQ(limits.hard, c.hard) << c.words_count;
  }
}

TEST(VocabularyTestSelectionTest, StaleWordsMakeUpTheRest) {
  EXPECT_EQ(staleWordsNeeded(10, 7), 3);
  EXPECT_EQ(staleWordsNeeded(10, 5), 5);  // one weak word short: stale words take its place
  EXPECT_EQ(staleWordsNeeded(1, 0), 1);
  EXPECT_EQ(staleWordsNeeded(4, 4), 0);
  EXPECT_EQ(staleWordsNeeded(-3, 0), 0);
}

}  // namespace
}  // namespace zentrik::vocabulary

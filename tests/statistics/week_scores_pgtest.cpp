#include <gtest/gtest.h>

#include <optional>

#include "statistics/progress_fixture.h"
#include "statistics/week_scores.h"
#include "support/log_capture.h"

namespace zentrik::statistics {
namespace {

using WeekScoresTest = MoscowProgressTest;

TEST_F(WeekScoresTest, CurrentWeekIsTheIsoWeekOfMoscowAcrossNewYear) {
  // 31 December 2024 belongs to ISO week 1 of 2025, which runs from Monday 30 December.
  const platform::Instant now = at("2024-12-31T12:00:00+03:00");
  EXPECT_EQ(currentWeekKey(now), (platform::IsoWeek{2025, 1}));

  int64_t a = project("A", alice_);
  int64_t b = project("B", alice_);
  int64_t gone = project("Gone", alice_, /*deleted=*/true);
  int64_t bobs = project("Bob's", bob_);
  scored(alice_, a, 1, "2024-12-29T21:30:00Z");   // Monday 00:30 in Moscow
  scored(alice_, a, 2, "2024-12-29T20:30:00Z");   // Sunday 23:30 in Moscow: the week before
  scored(alice_, a, 4, "2025-01-05T20:59:59Z");   // Sunday 23:59:59 in Moscow
  scored(alice_, a, 8, "2025-01-05T21:00:00Z");   // the next Monday
  scored(alice_, b, 16, "2024-01-02T12:00:00Z");  // week 1 of the ISO year 2024
  scored(alice_, b, 0.5, "2025-01-01T12:00:00Z");
  scored(alice_, gone, 32, "2024-12-31T12:00:00Z");
  scored(alice_, bobs, 64, "2024-12-31T12:00:00Z");  // alice's node in bob's project
  scored(bob_, a, 128, "2024-12-31T12:00:00Z");      // bob's node in alice's project

  auto scores = getCurrentWeekScores(api_.app(), alice_, now);
  ASSERT_TRUE(scores) << scores.error().message;
  EXPECT_EQ(*scores, (ScoreMap{{a, 5}, {b, 0.5}}));

  // The week before: the ISO year is 2024 again although the calendar days are the same year.
  scores = getCurrentWeekScores(api_.app(), alice_, at("2024-12-29T23:00:00+03:00"));
  ASSERT_TRUE(scores);
  EXPECT_EQ(*scores, (ScoreMap{{a, 2}}));
}

TEST_F(WeekScoresTest, TodayRunsFromMoscowMidnightForTwentyFourHours) {
  int64_t a = project("A", alice_);
  int64_t b = project("B", alice_);
  scored(alice_, a, 1, "2025-03-09T20:59:59Z");  // 23:59:59 the day before
  scored(alice_, a, 2, "2025-03-09T21:00:00Z");  // midnight
  scored(alice_, a, 4, "2025-03-10T20:59:59Z");
  scored(alice_, a, 8, "2025-03-10T21:00:00Z");  // the next midnight
  scored(alice_, b, 3, "2025-03-10T12:00:00Z");
  scored(alice_, b, -3, "2025-03-10T13:00:00Z");

  auto scores = getTodayScores(api_.app(), alice_, at("2025-03-10T01:00:00+03:00"));
  ASSERT_TRUE(scores) << scores.error().message;
  // A sum of 0 is still an entry; the readers decide what it means.
  EXPECT_EQ(*scores, (ScoreMap{{a, 6}, {b, 0}}));

  // A zone that does not load: UTC's day, with the warning.
  ::setenv("TIMEZONE", "Mars/Base", 1);
  testing::LogCapture log;
  scores = getTodayScores(api_.app(), alice_, at("2025-03-10T01:00:00Z"));
  ASSERT_TRUE(scores);
  EXPECT_EQ(*scores, (ScoreMap{{a, 12}, {b, 0}}));
  EXPECT_TRUE(log.contains(
      "Warning: Invalid timezone 'Mars/Base': unknown time zone Mars/Base. Using UTC instead."));
}

TEST_F(WeekScoresTest, SumReadersFailWholeWithTheirTexts) {
  sql("ALTER TABLE nodes RENAME TO nodes_moved");
  testing::LogCapture log;
  auto week = getCurrentWeekScores(api_.app(), alice_);
  ASSERT_FALSE(week);
  EXPECT_EQ(week.error().message,
            "error querying current week scores: relation \"nodes\" does not exist");
  EXPECT_TRUE(
      log.contains("Error querying current week scores: relation \"nodes\" does not exist"));
  auto today = getTodayScores(api_.app(), alice_);
  ASSERT_FALSE(today);
  EXPECT_EQ(today.error().message,
            "error querying today scores: relation \"nodes\" does not exist");
}

TEST_F(WeekScoresTest, PendingScoresScaleEveryRewardOfAutoCompleteDrafts) {
  int64_t a = project("A", alice_);
  int64_t b = project("B", alice_);
  int64_t gone = project("Gone", alice_, /*deleted=*/true);

  struct Case {
    const char* name;
    std::optional<double> base;
    std::optional<double> value;
    double want_a;
  };
  for (const Case& c : {Case{"scaled", 10, 5, 10}, Case{"base 0", 0, 5, 20},
                        Case{"no value", 10, std::nullopt, 20}}) {
    sql("DELETE FROM task_drafts");
    int64_t t = task("Run", alice_, c.base);
    reward(t, a, 0, 20, /*use_progression=*/true);
    reward(t, b, 1, 3);
    draft(t, alice_, c.value, true);
    auto pending = getDraftPendingScores(api_.app(), alice_);
    ASSERT_TRUE(pending) << pending.error().message;
    EXPECT_EQ(*pending, (ScoreMap{{a, c.want_a}, {b, 3}})) << c.name;
  }
  sql("DELETE FROM task_drafts");

  // Subtasks: one without a base of its own scales by the parent's, one with its own by that;
  // a deleted project still receives its points; the same project adds up across drafts.
  int64_t parent = task("Parent", alice_, 4);
  reward(parent, a, 0, 1, true);
  int64_t inherits = task("Inherits", alice_);
  reward(inherits, a, 0, 8, true);
  int64_t own = task("Own", alice_, 1);
  reward(own, b, 0, 2, true);
  reward(own, gone, 1, 5);
  draft(parent, alice_, 2, true, {inherits, own});
  int64_t other = task("Other", alice_);
  reward(other, a, 3, 0.25);
  draft(other, alice_, std::nullopt, true);
  // Not counted: a draft that is not auto-complete, a deleted task's, another user's.
  int64_t manual = task("Manual", alice_);
  reward(manual, a, 0, 1000);
  draft(manual, alice_, std::nullopt, false);
  int64_t deleted = task("Deleted", alice_, std::nullopt, /*deleted=*/true);
  reward(deleted, a, 0, 1000);
  draft(deleted, alice_, std::nullopt, true);
  int64_t bobs = task("Bob's", bob_);
  reward(bobs, a, 0, 1000);
  draft(bobs, bob_, std::nullopt, true);

  auto pending = getDraftPendingScores(api_.app(), alice_);
  ASSERT_TRUE(pending) << pending.error().message;
  // a: 1*2/4 + 8*2/4 + 0.25; b: 2*2/1; gone: 5.
  EXPECT_EQ(*pending, (ScoreMap{{a, 4.75}, {b, 4}, {gone, 5}}));
}

TEST_F(WeekScoresTest, PendingScoresFailOnlyOnTheDraftQuery) {
  int64_t a = project("A", alice_);
  int64_t t = task("Run", alice_);
  reward(t, a, 0, 1);
  draft(t, alice_, std::nullopt, true);

  sql("ALTER TABLE reward_configs RENAME TO reward_configs_moved");
  {
    testing::LogCapture log;
    auto pending = getDraftPendingScores(api_.app(), alice_);
    ASSERT_TRUE(pending) << pending.error().message;
    EXPECT_TRUE(pending->empty());
    EXPECT_TRUE(log.contains(
        "Error querying task rewards for draft: relation \"reward_configs\" does not exist"));
  }
  sql("ALTER TABLE task_drafts RENAME TO task_drafts_moved");
  testing::LogCapture log;
  auto pending = getDraftPendingScores(api_.app(), alice_);
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().message,
            "error querying draft pending scores: relation \"task_drafts\" does not exist");
  EXPECT_TRUE(log.contains("Error querying draft pending scores: relation"));
}

class NewYorkWeekScoresTest : public ProgressTest {
 protected:
  const char* zone() const override { return "America/New_York"; }
};

TEST_F(NewYorkWeekScoresTest, AWeekWithAChangeOfOffsetRunsFromMondayToMondayLocalTime) {
  int64_t a = project("A", alice_);
  // ISO week 10 of 2024 runs from Monday 4 March 00:00 EST (05:00Z) to Monday 11 March 00:00 EDT
  // (04:00Z): clocks sprang forward on Sunday 10 March, so the week is 167 hours long.
  scored(alice_, a, 1, "2024-03-04T04:59:59Z");  // Sunday 23:59:59 EST: the week before
  scored(alice_, a, 2, "2024-03-04T05:00:00Z");
  scored(alice_, a, 4, "2024-03-11T03:59:59Z");  // Sunday 23:59:59 EDT
  scored(alice_, a, 8, "2024-03-11T04:00:00Z");  // the next Monday
  auto scores = getCurrentWeekScores(api_.app(), alice_, at("2024-03-10T12:00:00-04:00"));
  ASSERT_TRUE(scores) << scores.error().message;
  EXPECT_EQ(*scores, (ScoreMap{{a, 6}}));

  // Week 44 holds the fall back on Sunday 3 November: 169 hours, from Monday 28 October 00:00
  // EDT (04:00Z) to Monday 4 November 00:00 EST (05:00Z).
  scored(alice_, a, 16, "2024-10-28T03:59:59Z");
  scored(alice_, a, 32, "2024-10-28T04:00:00Z");
  scored(alice_, a, 64, "2024-11-04T04:59:59Z");
  scored(alice_, a, 128, "2024-11-04T05:00:00Z");
  scores = getCurrentWeekScores(api_.app(), alice_, at("2024-11-03T01:30:00-05:00"));
  ASSERT_TRUE(scores) << scores.error().message;
  EXPECT_EQ(*scores, (ScoreMap{{a, 96}}));
}

}  // namespace
}  // namespace zentrik::statistics

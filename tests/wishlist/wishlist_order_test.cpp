/*
 * Checks the order in which wishes and their conditions are shown, and which wishes are picked for
 * week progress. The sorting functions get estimates and sort values through callbacks, so the
 * tests answer from small maps keyed by id and need no database; the week filter takes its weekly
 * goals as a map. Small builders make minimal records, and results are compared as lists of ids.
 * The filter tests also check log lines, so a change of log wording breaks them.
 */
#include "wishlist/wishlist_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "wishlist/unlock_rules.h"

namespace zentrik::wishlist {
namespace {

UnlockConditionDisplay task(int64_t id, std::string name, bool done = false) {
  UnlockConditionDisplay c;
  c.id = id;
  c.type = kTaskCondition;
  // Kept different from the condition id, so that a mix-up of the two ids would show in the
  // results.
  c.task_id = id * 10;
  c.task_name = std::move(name);
  c.task_completed = done;
  return c;
}

// A point condition; `weeks` is what the estimate callback answers for it.
UnlockConditionDisplay points(int64_t id, std::string project, double current, double required) {
  UnlockConditionDisplay c;
  c.id = id;
  c.type = kPointCondition;
  // The week filter looks goals up by this id: condition 1 belongs to project 100, condition 2 to
  // project 200. A condition counts as met once current reaches required.
  c.project_id = id * 100;
  c.project_name = std::move(project);
  c.current_points = current;
  c.required_points = required;
  return c;
}

// Has neither a type nor a task or project, which is the case of a row with no link.
UnlockConditionDisplay bare(int64_t id) {
  UnlockConditionDisplay c;
  c.id = id;
  return c;
}

std::vector<int64_t> ids(const std::vector<UnlockConditionDisplay>& cs) {
  std::vector<int64_t> out;
  for (const auto& c : cs) out.push_back(c.id);
  return out;
}

std::vector<int64_t> ids(const std::vector<WishlistItem>& ws) {
  std::vector<int64_t> out;
  for (const auto& w : ws) out.push_back(w.id);
  return out;
}

// Ids must be unique within a case: estimates are looked up by id, and the permutations are
// generated by it. The order in which the conditions are listed does not matter.
struct ConditionOrderCase {
  const char* what;
  std::vector<UnlockConditionDisplay> conditions;
  std::map<int64_t, double> weeks;  // by condition id; missing ones 0
  std::vector<int64_t> expected;
};

class ConditionOrderTest : public ::testing::TestWithParam<ConditionOrderCase> {};

TEST_P(ConditionOrderTest, SortsIntoShownOrderFromEveryStartingOrder) {
  const ConditionOrderCase& tc = GetParam();
  std::vector<UnlockConditionDisplay> start = tc.conditions;
  // next_permutation stops at the last order, so it visits all of them only from a sorted start
  // and with the same comparison as here. Five conditions give 120 runs.
  std::sort(start.begin(), start.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  // Every permutation must give the same order: an inconsistent comparator would not.
  do {
    std::vector<UnlockConditionDisplay> cs = start;
    // The estimate comes by callback. A condition without an entry answers 0, so a case lists only
    // the estimates that matter to it.
    sortUnlockConditionsBy(cs, [&](const UnlockConditionDisplay& c) {
      auto it = tc.weeks.find(c.id);
      return it == tc.weeks.end() ? 0.0 : it->second;
    });
    ASSERT_EQ(ids(cs), tc.expected) << tc.what;
  } while (std::next_permutation(start.begin(), start.end(),
                                 [](const auto& a, const auto& b) { return a.id < b.id; }));
}

// Locked conditions come before met ones, and rows without a link come last. Locked point
// conditions go by estimate, then project name, then id. Names compare by byte, so "B" comes
// before "a". In the last case 4 is the only locked one, 2 and 1 are a met task and a met point
// condition, and 3 and 5 have no link, which gives 4, 2, 1, 3, 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConditionOrderTest,
    ::testing::Values(
        ConditionOrderCase{"a locked point condition of 3 weeks before a met one, whatever names",
                           {points(1, "A", 100, 50), points(2, "Z", 10, 70)},
                           {{2, 3.0}},
                           {2, 1}},
        ConditionOrderCase{"equal estimates by project name, then by id",
                           {points(3, "B", 0, 10), points(1, "B", 0, 10), points(2, "A", 0, 10)},
                           {{1, 2.0}, {2, 2.0}, {3, 2.0}},
                           {2, 1, 3}},
        ConditionOrderCase{"the estimate wins over the name among locked point conditions",
                           {points(1, "A", 0, 10), points(2, "B", 0, 10)},
                           {{1, 5.0}, {2, 0.5}},
                           {2, 1}},
        ConditionOrderCase{"a locked task before a locked point condition under a week",
                           {points(1, "A", 0, 10), task(2, "Zzz")},
                           {{1, 0.2}},
                           {2, 1}},
        ConditionOrderCase{"tasks by name byte-wise, then id",
                           {task(1, "b"), task(2, "B"), task(3, "a"), task(4, "B")},
                           {},
                           {2, 4, 3, 1}},
        ConditionOrderCase{"unknown estimates tie, then names decide",
                           {points(1, "Y", 0, 10), points(2, "X", 0, 10)},
                           {{1, kUnlockWeeksUnknown}, {2, kUnlockWeeksUnknown}},
                           {2, 1}},
        ConditionOrderCase{"met point conditions by name, estimates not looked at",
                           {points(1, "B", 20, 10), points(2, "A", 20, 10)},
                           {{1, 0.0}, {2, 7.0}},
                           {2, 1}},
        ConditionOrderCase{
            "rows with neither link after the met conditions, by id",
            {bare(5), points(1, "", 20, 10), task(2, "t", true), bare(3), points(4, "P", 0, 10)},
            {{4, 1.0}},
            {4, 2, 1, 3, 5}}),
    [](const ::testing::TestParamInfo<ConditionOrderCase>& info) {
      // Test names may hold only letters, digits and underscores, so the index is used here and
      // the readable text goes into the failure message.
      return "Case" + std::to_string(info.index);
    });

// The value is the largest finite estimate, with 0 as the floor: from 2.5, unknown and 0.5 it is
// 2.5. Unknown and failed estimates are passed over, so a wish with nothing but an unknown one
// gets 0. The special constant is only for wishes without a point condition.
TEST(LockedSortValueTest, FollowsTheEstimatesOfThePointConditions) {
  struct Case {
    const char* what;
    std::vector<UnlockConditionDisplay> conditions;
    // An entry of nullopt means the estimate could not be made; a missing entry answers 0.
    std::map<int64_t, std::optional<double>> estimates;
    double expected;
  };
  UnlockConditionDisplay no_required = points(9, "N", 0, 0);
  // The type stays a point condition, so the wish must get 0 and not the constant for wishes
  // without points.
  no_required.required_points.reset();
  const std::vector<Case> cases = {
      {"no conditions", {}, {}, kNoPointConditionSortValue},
      {"only task conditions", {task(1, "t")}, {}, kNoPointConditionSortValue},
      {"all point conditions met",
       {points(1, "a", 9, 1), points(2, "b", 9, 1)},
       {{1, 0.0}, {2, 0.0}},
       0},
      {"the unmet one has no goal this week",
       {points(1, "a", 0, 1)},
       {{1, kUnlockWeeksUnknown}},
       0},
      {"the largest finite estimate",
       {points(1, "a", 0, 1), points(2, "b", 0, 1), points(3, "c", 0, 1)},
       {{1, 2.5}, {2, kUnlockWeeksUnknown}, {3, 0.5}},
       2.5},
      {"an estimate that could not be made is skipped",
       {points(1, "a", 0, 1), points(2, "b", 0, 1)},
       {{1, std::nullopt}, {2, 1.5}},
       1.5},
      {"a point condition without required points still makes it a point wish",
       {no_required},
       {},
       0},
  };
  for (const Case& c : cases) {
    WishlistItem w;
    w.unlock_conditions = c.conditions;
    double value = lockedSortValueFrom(w, [&](const UnlockConditionDisplay& cond) {
      // The callback must not be asked about a condition without required points, as there is
      // nothing to estimate.
      EXPECT_TRUE(cond.required_points.has_value()) << c.what;
      auto it = c.estimates.find(cond.id);
      return it == c.estimates.end() ? std::optional<double>(0) : it->second;
    });
    EXPECT_EQ(value, c.expected) << c.what;
  }
}

// No price and a price of 0 are different inputs, and the order tests use both.
WishlistItem wish(int64_t id, bool unlocked, std::optional<double> price = std::nullopt) {
  WishlistItem w;
  w.id = id;
  w.name = "wish " + std::to_string(id);
  w.unlocked = unlocked;
  w.price = price;
  return w;
}

TEST(OpenWishOrderTest, UnlockedByPriceThenIdLockedByGroupThenValue) {
  std::vector<WishlistItem> items = {wish(1, true, 10), wish(2, true), wish(3, true, 10),
                                     wish(4, true, 0), wish(5, true, 5)};
  WishlistItem waits_task = wish(6, false);
  waits_task.unlock_conditions = {task(1, "t")};
  WishlistItem waits_points_slow = wish(7, false);
  waits_points_slow.unlock_conditions = {points(2, "p", 0, 10)};
  WishlistItem waits_points_fast = wish(8, false);
  waits_points_fast.unlock_conditions = {points(3, "p", 0, 10)};
  WishlistItem waits_points_tie = wish(9, false);
  waits_points_tie.unlock_conditions = {points(4, "p", 0, 10)};
  // Locked, but its only task is done, so it does not belong to the group that waits for a task.
  WishlistItem done_task = wish(10, false);
  done_task.unlock_conditions = {task(5, "t", true)};
  items.insert(items.end(),
               {waits_task, waits_points_slow, waits_points_fast, waits_points_tie, done_task});
  // The values run against the expected groups on purpose: wish 6 has the smallest but waits for a
  // task, and wish 10 has the largest but does not. Wishes 8 and 9 tie, which leaves the id to
  // decide.
  const std::map<int64_t, double> values = {{6, 0.1}, {7, 3}, {8, 0.5}, {9, 0.5}, {10, 999999}};

  WishlistResponse out;
  // at() throws for an id not in the map, and the unlocked wishes are not in it, so this also
  // proves that sort values are asked for locked wishes only.
  orderOpenWishes(
      items, [&](const WishlistItem& w) { return values.at(w.id); }, out);
  // Wish 2 has no price and wish 4 costs 0, so they lead; 5 follows at price 5, and 1 and 3 tie at
  // 10 and go by id.
  EXPECT_EQ(ids(out.unlocked), (std::vector<int64_t>{2, 4, 5, 1, 3}));
  // A wish waiting for a task comes after every wish that does not, whatever its value.
  EXPECT_EQ(ids(out.locked), (std::vector<int64_t>{8, 9, 7, 10, 6}));
}

TEST(CompletedWishOrderTest, HighestPriceFirstOnlyCompleted) {
  std::vector<WishlistItem> items = {wish(1, false), wish(2, false, 20), wish(3, false, 30),
                                     wish(4, false, 25)};
  // Wish 4 stays open. Its price of 25 would place it between 3 and 2, so a missing filter would
  // show. Wish 1 has no price and comes last.
  for (auto& w : items) w.completed = w.id != 4;
  EXPECT_EQ(ids(orderCompletedWishes(items)), (std::vector<int64_t>{3, 2, 1}));
}

// A locked wish whose deciding condition is its first locked one.
WishlistItem lockedOn(int64_t id, std::string name, int64_t locked_count,
                      UnlockConditionDisplay c) {
  WishlistItem w = wish(id, false);
  w.name = std::move(name);
  // Set apart from the single condition in the list, so a wish can claim two locked conditions
  // without building both.
  w.locked_conditions_count = locked_count;
  w.first_locked_condition = c;
  w.unlock_conditions = {c};
  return w;
}

TEST(WeekProgressFilterTest, SelectsAndOrdersWishes) {
  // Keyed by project id. The daily score is the weekly goal divided by 7, and it limits how far an
  // unlocked wish may be past its required points and still count as ready.
  const std::map<int64_t, double> goals = {{100, 70}, {200, 14}};  // daily 10 and 2

  UnlockConditionDisplay in_range = points(1, "P", 105, 100);     // overflow 5 <= 10
  UnlockConditionDisplay over = points(1, "P", 111, 100);         // overflow 11 > 10
  // Without a goal the daily score is 0, so only an exact hit passes: 50 - 50 = 0 is within it,
  // while 50.5 - 50 = 0.5 is not.
  UnlockConditionDisplay exact_missing = points(3, "Q", 50, 50);  // project 300 not in the table
  UnlockConditionDisplay off_by_a_bit = points(3, "Q", 50.5, 50);
  UnlockConditionDisplay one_week = points(2, "R", 0, 10);
  // The filter matches this text and not a number, so the wording has to agree with what the
  // estimate code writes. These two texts pass, and "2 недели" does not.
  one_week.weeks_text = "1 неделя";
  UnlockConditionDisplay under_week = points(2, "R", 0, 10);
  under_week.weeks_text = "<1 недели";
  UnlockConditionDisplay two_weeks = points(2, "R", 0, 10);
  two_weeks.weeks_text = "2 недели";

  WishlistItem unlocked_ready = wish(1, true);
  unlocked_ready.name = "b";
  // The task comes first to show that the filter goes on to the first point condition rather than
  // judging by the first entry.
  unlocked_ready.unlock_conditions = {task(9, "t", true), in_range};
  WishlistItem unlocked_over = wish(2, true);
  unlocked_over.unlock_conditions = {over};
  WishlistItem exact_without_goal = wish(3, true);
  exact_without_goal.name = "a";
  exact_without_goal.unlock_conditions = {exact_missing};
  WishlistItem barely_over_without_goal = wish(4, true);
  barely_over_without_goal.unlock_conditions = {off_by_a_bit};
  WishlistItem completed = wish(5, true);
  // Otherwise the same as a ready wish, so only the completed flag can keep it out.
  completed.completed = true;
  completed.unlock_conditions = {in_range};
  // Its week text would fit, so the count of 2 alone rules it out.
  WishlistItem two_locked = lockedOn(6, "x", 2, one_week);
  // Its single locked condition is a task, which has no points to judge, so the wish is dropped.
  WishlistItem task_locked = lockedOn(7, "x", 1, task(8, "t"));
  WishlistItem waits_two_weeks = lockedOn(8, "x", 1, two_weeks);
  WishlistItem waits_one_week = lockedOn(9, "same", 1, one_week);
  WishlistItem waits_one_week_too = lockedOn(10, "same", 1, one_week);
  WishlistItem waits_under_week = lockedOn(11, "zzz", 1, under_week);
  WishlistItem no_points = wish(12, true);
  no_points.unlock_conditions = {task(1, "t", true)};

  zentrik::testing::LogCapture log;
  // The input is out of order, with 10 ahead of 9, so the result cannot come from keeping the
  // input order.
  std::vector<WishlistItem> out = filterWishesForWeekProgress(
      {waits_one_week_too, unlocked_ready, unlocked_over, exact_without_goal,
       barely_over_without_goal, completed, two_locked, task_locked, waits_two_weeks,
       waits_one_week, waits_under_week, no_points},
      goals);
  // Ready ones first (by name), then "<1 недели" before "1 неделя", equal names by id.
  EXPECT_EQ(ids(out), (std::vector<int64_t>{3, 1, 11, 9, 10}));
  // The filter sets the flag itself: the inputs leave it alone, and wishes that pass by their week
  // text must come back with it false.
  for (const WishlistItem& w : out) EXPECT_EQ(w.is_ready, w.id == 1 || w.id == 3) << w.id;

  // The goals are printed in key order, which keeps this line the same from run to run.
  EXPECT_TRUE(log.contains(
      "filterWishesForWeekProgress: total wishes=12, projectMinGoalScores=map[100:70 200:14]"));
  EXPECT_TRUE(
      log.contains("  Wish id=1 name='b' unlocked=true lockedCount=0 projectID=100 "
                   "required=100.00 current=105.00 overflow=5.00 dailyScore=10.00"));
  EXPECT_TRUE(log.contains("    -> ADDED as ready (unlocked)"));
  EXPECT_TRUE(log.contains("    -> SKIPPED (unlocked but overflow out of range)"));
  EXPECT_TRUE(log.contains("    -> SKIPPED (lockedCount > 1)"));
  EXPECT_TRUE(log.contains("    weeksText='2 недели'"));
  EXPECT_TRUE(log.contains("    -> SKIPPED (weeks don't match)"));
  EXPECT_TRUE(log.contains("    -> ADDED as normal (weeks match)"));
  EXPECT_TRUE(log.contains("filterWishesForWeekProgress: returning 5 wishes"));
  EXPECT_TRUE(log.contains("  Result: id=3 name='a' isReady=true"));
  // Wishes without a deciding point condition are passed over before their own log line. The space
  // after the number keeps longer ids from matching.
  EXPECT_FALSE(log.contains("Wish id=7 ")) << "a task condition decides nothing";
  EXPECT_FALSE(log.contains("Wish id=12 "));
}

TEST(WeekProgressFilterTest, LockedWishWithMetDecidingConditionIsReady) {
  // No locked condition left but still locked (say the unlock check failed): the first point
  // condition decides.
  WishlistItem w = wish(1, false);
  // first_locked_condition and the locked count are left at their defaults, so the filter has to
  // fall back to the list. 100 of 100 points counts as met even with no goal for the project.
  w.unlock_conditions = {points(1, "P", 100, 100)};
  zentrik::testing::LogCapture log;
  std::vector<WishlistItem> out = filterWishesForWeekProgress({w}, {});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].is_ready);
  EXPECT_TRUE(log.contains("    -> ADDED as ready (locked but condition met)"));

  // Now 10 of 100 points leaves the condition unmet, and as the locked count is not 1 the week
  // text cannot let the wish in either. The same capture goes on collecting, so its lines now come
  // from both calls.
  w.unlock_conditions = {points(1, "P", 10, 100)};
  EXPECT_TRUE(filterWishesForWeekProgress({w}, {}).empty());
  EXPECT_TRUE(log.contains("    -> SKIPPED (lockedCount != 1 and not ready)"));
}

TEST(WeekProgressFilterTest, EmptyInputLogsOnlyTheSummary) {
  zentrik::testing::LogCapture log;
  EXPECT_TRUE(filterWishesForWeekProgress({}, {}).empty());
  // Compares the complete log rather than searching it, which proves that no line for a single
  // wish is written. An empty goal map prints as map[].
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "filterWishesForWeekProgress: total wishes=0, projectMinGoalScores=map[]",
                "filterWishesForWeekProgress: returning 0 wishes"}));
}

}  // namespace
}  // namespace zentrik::wishlist

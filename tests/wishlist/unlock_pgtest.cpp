/*
 * Checks against a real database when a wish counts as unlocked and how many weeks of points
 * separate it from that. Small helpers insert users, projects, nodes, tasks and goals, then link a
 * wish to task or point conditions; the tests call the functions under test and compare results,
 * error texts and log lines. A condition is judged for its own owner when it has one, else for the
 * user who asks. An owner's points count on that owner's own projects, with dates taken in the
 * session's zone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/pg.h"
#include "wishlist/unlock.h"

namespace zentrik::wishlist {
namespace {

using testing::LogCapture;

// The database session runs in Moscow, so calendar dates of nodes are Moscow dates.
class UnlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.DB = db_.sharedPool("Europe/Moscow");
    alice_ = user("alice@example.com");
    bob_ = user("bob@example.com");
  }

  template <typename... Args>
  pqxx::result sql(const std::string& query, Args&&... args) {
    auto r =
        app_.DB->exec([&](pqxx::nontransaction& tx) { return tx.exec_params(query, args...); });
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : pqxx::result();
  }

  int64_t id(const pqxx::result& r) { return r.empty() ? 0 : r[0][0].as<int64_t>(); }

  int64_t user(const std::string& email) {
    return id(sql("INSERT INTO users (email, password_hash) VALUES ($1, 'x') RETURNING id", email));
  }

  int64_t project(const std::string& name, int64_t owner, bool deleted = false) {
    return id(
        sql("INSERT INTO projects (name, deleted, user_id, color) VALUES ($1, $2, $3, "
            "'#123456') RETURNING id",
            name, deleted, owner));
  }

  // A node of `score` points under `owner`, created at the instant `at` (RFC 3339).
  void node(int64_t project_id, int64_t owner, double score,
            const std::string& at = "2024-03-10T12:00:00Z") {
    int64_t entry =
        id(sql("INSERT INTO entries (text, created_date, user_id) VALUES ('${0}', "
               "$1::timestamptz, $2) RETURNING id",
               at, owner));
    sql("INSERT INTO nodes (project_id, entry_id, score, user_id, created_date) "
        "VALUES ($1, $2, $3, $4, $5::timestamptz)",
        project_id, entry, score, owner, at);
  }

  // The ISO week has to be paired with the ISO year: 30 December 2024 falls in week 1 of 2025, and
  // the plain calendar year would point at a week long past.
  void currentGoal(int64_t project_id, double min) {
    sql("INSERT INTO weekly_goals (project_id, goal_year, goal_week, min_goal_score) VALUES ($1, "
        "EXTRACT(ISOYEAR FROM CURRENT_DATE)::integer, EXTRACT(WEEK FROM CURRENT_DATE)::integer, "
        "$2)",
        project_id, min);
  }

  int64_t task(int64_t owner, bool deleted = false, int completed = 0) {
    return id(
        sql("INSERT INTO tasks (user_id, name, deleted, completed) VALUES ($1, 'T', $2, $3) "
            "RETURNING id",
            owner, deleted, completed));
  }

  int64_t wish(int64_t owner) {
    return id(
        sql("INSERT INTO wishlist_items (user_id, name) VALUES ($1, 'W') RETURNING id", owner));
  }

  // Writes two rows: one naming the task, one tying it to the wish. Nothing requires the task to
  // exist, which one test relies on, and an absent owner leaves the condition to whoever reads it.
  void taskCondition(int64_t wish_id, int64_t task_id, std::optional<int64_t> owner = std::nullopt,
                     int order = 0) {
    int64_t tc = id(sql("INSERT INTO task_conditions (task_id) VALUES ($1) RETURNING id", task_id));
    sql("INSERT INTO wishlist_conditions (wishlist_item_id, user_id, task_condition_id, "
        "display_order) VALUES ($1, $2, $3, $4)",
        wish_id, owner, tc, order);
  }

  // Conditions with the same target share one score_conditions row, as the wish routes keep them.
  void scoreCondition(int64_t wish_id, int64_t project_id, double required,
                      std::optional<std::string> start = std::nullopt,
                      std::optional<int64_t> owner = std::nullopt, int order = 0) {
    // The update on conflict changes nothing but makes RETURNING give the id of the existing row;
    // with DO NOTHING a conflict returns no row and id() would give 0.
    int64_t sc =
        id(sql("INSERT INTO score_conditions (project_id, required_points, start_date) "
               "VALUES ($1, $2, $3::date) ON CONFLICT ON CONSTRAINT "
               "score_conditions_target_unique DO UPDATE SET project_id = "
               "EXCLUDED.project_id RETURNING id",
               project_id, required, start));
    sql("INSERT INTO wishlist_conditions (wishlist_item_id, user_id, score_condition_id, "
        "display_order) VALUES ($1, $2, $3, $4)",
        wish_id, owner, sc, order);
  }

  // An error becomes nullopt, which equals neither true nor false, so a comparison in the caller
  // fails as well instead of passing for a locked wish.
  std::optional<bool> unlocked(int64_t wish_id, int64_t as_user) {
    platform::Result<bool> r = checkWishlistUnlock(app_, wish_id, as_user);
    EXPECT_TRUE(r) << r.error().message;
    if (!r) return std::nullopt;
    return *r;
  }

  testing::TestDatabase db_;
  App app_;
  int64_t alice_ = 0;
  int64_t bob_ = 0;
};

TEST_F(UnlockTest, WishWithoutConditionsIsUnlocked) {
  EXPECT_EQ(unlocked(wish(alice_), alice_), true);
  // An id without a wish has no condition rows either, and no unmet condition means unlocked; the
  // check reports no error for it.
  EXPECT_EQ(unlocked(987654, alice_), true);
}

// The condition is met when the task is not among the live tasks of the condition's owner, or of
// the reader if it has none. A task that is deleted, belongs to someone else or does not exist
// therefore counts as met, while seven completions of a live task do not help.
TEST_F(UnlockTest, TaskConditionIsMetOnceTheTaskLeftTheOwnersLiveTasks) {
  struct Case {
    const char* what;
    bool task_deleted;
    bool task_of_bob;
    // Tested for presence alone: any value, even false, makes Bob the condition's owner.
    std::optional<bool> condition_owner_bob;
    bool want_unlocked;
  };
  const std::vector<Case> cases = {
      {"live task of the caller, done many times", false, false, std::nullopt, false},
      {"completed one-off (soft-deleted)", true, false, std::nullopt, true},
      {"task of another user", false, true, std::nullopt, true},
      {"condition owned by bob, alice's live task", false, false, true, true},
      {"condition owned by bob, bob's live task", false, true, true, false},
  };
  for (const Case& c : cases) {
    int64_t w = wish(alice_);
    int64_t t = task(c.task_of_bob ? bob_ : alice_, c.task_deleted, 7);
    taskCondition(w, t, c.condition_owner_bob ? std::optional<int64_t>(bob_) : std::nullopt);
    EXPECT_EQ(unlocked(w, alice_), c.want_unlocked) << c.what;
  }
  int64_t w = wish(alice_);
  taskCondition(w, 123456789);
  EXPECT_EQ(unlocked(w, alice_), true) << "a task id that does not exist";
}

TEST_F(UnlockTest, PointConditionCountsTheOwnersNodesOfTheOwnersProject) {
  int64_t sport = project("Sport", alice_);
  node(sport, alice_, 60);
  node(sport, alice_, 39.99);
  int64_t w = wish(alice_);
  scoreCondition(w, sport, 100);
  EXPECT_EQ(unlocked(w, alice_), false);

  // Bob's nodes on alice's project and alice's nodes on bob's project count for nobody here.
  node(sport, bob_, 50);
  int64_t bobs = project("Sport", bob_);
  node(bobs, alice_, 50);
  EXPECT_EQ(unlocked(w, alice_), false);

  // 60 + 39.99 left the sum 0.01 short; this brings it to 100, and reaching the requirement is
  // enough.
  node(sport, alice_, 0.01);
  EXPECT_EQ(unlocked(w, alice_), true) << "100 points earned for 100 required";
  // Bob's 50 points sit on Alice's project, so they do not count for him either.
  EXPECT_EQ(unlocked(w, bob_), false)
      << "without an owner of its own the condition counts the reader's points";

  // A condition owned by bob counts bob's points, whoever reads it.
  int64_t w2 = wish(alice_);
  scoreCondition(w2, sport, 100, std::nullopt, bob_);
  // Alice, who asks, has the 100 points, so a locked result shows they were not used.
  EXPECT_EQ(unlocked(w2, alice_), false);

  // A deleted project's points still count.
  int64_t old = project("Old", alice_, /*deleted=*/true);
  node(old, alice_, 5);
  int64_t w3 = wish(alice_);
  scoreCondition(w3, old, 5);
  EXPECT_EQ(unlocked(w3, alice_), true);
}

TEST_F(UnlockTest, StartDateComparesCalendarDatesInTheSessionZone) {
  int64_t p = project("Reading", alice_);
  // 22:30 UTC on 9 March is already 10 March in Moscow.
  node(p, alice_, 10, "2024-03-09T22:30:00Z");
  // 20:00 UTC is 23:00 in Moscow, still 9 March, so this node drops out of a start on the 10th.
  node(p, alice_, 20, "2024-03-09T20:00:00Z");
  node(p, alice_, 40, "2024-03-11T00:00:00Z");

  struct Case {
    std::optional<std::string> start;
    double want;
  };
  // A start on 10 March keeps 10 + 40 = 50 and one on 11 March keeps 40. The start day itself
  // counts, and with no node left the sum is 0 rather than an error.
  for (const Case& c : std::vector<Case>{{std::nullopt, 70},
                                         {"2024-03-09", 70},
                                         {"2024-03-10", 50},
                                         {"2024-03-11", 40},
                                         {"2024-03-12", 0}}) {
    platform::Result<double> points = calculateProjectPointsFromDate(app_, p, c.start, alice_);
    ASSERT_TRUE(points) << points.error().message;
    EXPECT_DOUBLE_EQ(*points, c.want) << c.start.value_or("(none)");
  }

  int64_t w = wish(alice_);
  scoreCondition(w, p, 50, "2024-03-10");
  EXPECT_EQ(unlocked(w, alice_), true);
  int64_t w2 = wish(alice_);
  scoreCondition(w2, p, 50.5, "2024-03-10");
  EXPECT_EQ(unlocked(w2, alice_), false);
}

TEST_F(UnlockTest, PointsFailureIsLoggedAndReturned) {
  // Capturing starts before the call so that its line is caught; creating the project inside the
  // arguments must log nothing, or the count of one below would not hold.
  LogCapture logs;
  platform::Result<double> points =
      calculateProjectPointsFromDate(app_, project("P", alice_), std::string("not a date"), alice_);
  ASSERT_FALSE(points);
  EXPECT_NE(points.error().message.find("not a date"), std::string::npos) << points.error().message;
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0],
            "Error calculating project points from date: " + points.error().message);
}

TEST_F(UnlockTest, BrokenConditionRowsAreErrors) {
  // Conditions whose linked rows are gone, one of them after an unmet condition.
  int64_t w1 = wish(alice_);
  // Id 4242 has no row in task_conditions; the insert is accepted all the same, and the gap shows
  // when the wish is checked.
  sql("INSERT INTO wishlist_conditions (wishlist_item_id, task_condition_id) VALUES ($1, 4242)",
      w1);
  int64_t w2 = wish(alice_);
  sql("INSERT INTO wishlist_conditions (wishlist_item_id, score_condition_id) VALUES ($1, 4343)",
      w2);
  int64_t w3 = wish(alice_);
  // A live task, so an unmet condition at order 0 stands before the empty one at order 1. Getting
  // the error shows that the check does not settle for locked at the first unmet condition.
  taskCondition(w3, task(alice_), std::nullopt, 0);
  sql("INSERT INTO wishlist_conditions (wishlist_item_id, display_order) VALUES ($1, 1)", w3);

  struct Case {
    int64_t wish_id;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {w1, "task_id is missing for task_condition_id=4242"},
           {w2, "project_id or required_points missing for score_condition_id=4343"},
           {w3, "invalid condition: neither task nor score condition"},
       }) {
    platform::Result<bool> r = checkWishlistUnlock(app_, c.wish_id, alice_);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST_F(UnlockTest, ConditionsAreReadInDisplayOrder) {
  // The broken row comes first by display order though it was inserted last: the error shows
  // that the met condition before it (in insertion order) did not end the loop early.
  int64_t w = wish(alice_);
  sql("INSERT INTO wishlist_conditions (wishlist_item_id, display_order) VALUES ($1, 5)", w);
  // Order 1 places this met condition ahead of the row with order 5, whatever the order of
  // insertion; the check has to read on past it to reach the error.
  taskCondition(w, task(alice_, /*deleted=*/true), std::nullopt, 1);
  platform::Result<bool> r = checkWishlistUnlock(app_, w, alice_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid condition: neither task nor score condition");
}

TEST_F(UnlockTest, WeeksToUnlockFromThisWeeksMinimumGoal) {
  int64_t p = project("Sport", alice_);
  node(p, alice_, 40);
  // With 40 of 40 points there is nothing left to earn, so the answer is 0 even though no goal
  // exists yet.
  EXPECT_EQ(calculateProjectUnlockWeeks(app_, p, 40, std::nullopt, alice_), 0);
  EXPECT_EQ(calculateProjectUnlockWeeks(app_, p, 100, std::nullopt, alice_), kUnlockWeeksUnknown)
      << "no goal row this week";

  platform::Result<double> missing = getProjectMinGoalScoreCurrentWeek(app_, p);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "min_goal_score not found for project " + std::to_string(p) + " (current week)");

  // A goal of last year's week does not count.
  sql("INSERT INTO weekly_goals (project_id, goal_year, goal_week, min_goal_score) VALUES ($1, "
      "EXTRACT(ISOYEAR FROM CURRENT_DATE)::integer - 1, EXTRACT(WEEK FROM CURRENT_DATE)::integer, "
      "20)",
      p);
  EXPECT_EQ(calculateProjectUnlockWeeks(app_, p, 100, std::nullopt, alice_), kUnlockWeeksUnknown);

  currentGoal(p, 20);
  platform::Result<double> goal = getProjectMinGoalScoreCurrentWeek(app_, p);
  ASSERT_TRUE(goal) << goal.error().message;
  EXPECT_EQ(*goal, 20);
  // The points still needed divided by the weekly goal: (100 - 40) / 20 = 3.
  EXPECT_DOUBLE_EQ(calculateProjectUnlockWeeks(app_, p, 100, std::nullopt, alice_), 3);
  EXPECT_EQ(formatWeeksText(calculateProjectUnlockWeeks(app_, p, 100, std::nullopt, alice_)),
            "3 недели");
  // Counted for another user, the project has no estimate: its goal is Alice's alone.
  EXPECT_EQ(calculateProjectUnlockWeeks(app_, p, 100, std::nullopt, bob_), kUnlockWeeksUnknown);

  // Changes both goal rows of the project, last year's too, but the estimate reads this week's: 60
  // / 200 = 0.3, so a part of a week is kept unrounded.
  sql("UPDATE weekly_goals SET min_goal_score = 200 WHERE project_id = $1", p);
  EXPECT_DOUBLE_EQ(calculateProjectUnlockWeeks(app_, p, 100, std::nullopt, alice_), 0.3);
  sql("UPDATE weekly_goals SET min_goal_score = 0 WHERE project_id = $1", p);
  // A goal of zero gives no pace to divide by, so the result is unknown, as if no goal were set.
  EXPECT_EQ(calculateProjectUnlockWeeks(app_, p, 100, std::nullopt, alice_), kUnlockWeeksUnknown);
}

TEST_F(UnlockTest, WeeksFailureLogsBothLinesAndGivesUnknown) {
  int64_t p = project("Sport", alice_);
  LogCapture logs;
  EXPECT_EQ(calculateProjectUnlockWeeks(app_, p, 100, std::string("garbage"), alice_),
            kUnlockWeeksUnknown);
  std::vector<std::string> lines = logs.lines();
  // One failure passes through two functions, and both log: first the points sum, then the weeks
  // estimate, which adds project and user and returns the unknown value instead of an error.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Error calculating project points from date: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("Error calculating project points for project " + std::to_string(p) +
                               ", user " + std::to_string(alice_) + ": ",
                           0),
            0u)
      << lines[1];
}

TEST_F(UnlockTest, WorksInsideTheCallersTransaction) {
  int64_t p = project("Sport", alice_);
  int64_t w = wish(alice_);
  scoreCondition(w, p, 10);
  // The check has to use the transaction it is handed: on another connection the uncommitted node
  // would be invisible, the sum would be 0 of 10 and the wish locked.
  platform::Result<bool> r = app_.DB->transaction([&](pqxx::work& tx) -> platform::Result<bool> {
    // A node written in the same, not yet committed, transaction is seen.
    int64_t entry = tx.exec_params(
                          "INSERT INTO entries (text, created_date, user_id) VALUES "
                          "('x', NOW(), $1) RETURNING id",
                          alice_)[0][0]
                        .as<int64_t>();
    tx.exec_params(
        "INSERT INTO nodes (project_id, entry_id, score, user_id, created_date) VALUES "
        "($1, $2, 10, $3, NOW())",
        p, entry, alice_);
    return checkWishlistUnlock(tx, w, alice_);
  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(*r);
}

}  // namespace
}  // namespace zentrik::wishlist

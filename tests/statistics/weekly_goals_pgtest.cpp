/*
 * Checks weekly goals against a real database and a fake Telegram server. The tests create
 * projects and weekly points, refresh the views, run the setup route, the job or the one-user
 * function, and compare stored rows, JSON answers and sent messages. The expected minimum is an
 * average over past weeks, and the maximum is that average times 2 for priority 1, 1.7 for
 * priority 2 and 1.4 without a priority. Points have to be written before refreshViews() unless
 * the refresh itself is under test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "statistics/jobs.h"
#include "statistics/weekly_goals.h"
#include "support/log_capture.h"
#include "weekly_goals_fixture.h"

namespace zentrik::statistics {
namespace {

using platform::OrderedJson;
using testing::jsonBody;

class WeeklyGoalsTest : public GoalsRoutesTest {
 protected:
  platform::http::Response setup() { return api_.callAs(admin_, "POST", "/weekly_goals/setup"); }
};

TEST_F(WeeklyGoalsTest, GoalsAverageTheFourNewestPastWeeksWithPoints) {
  int64_t reading = project("Reading", alice_, 2);
  // Weeks 1, 2, 4 and 6 are the four newest past weeks with points: (40 + 30 + 20 + 10) / 4 = 25,
  // and 25 * 1.7 = 42.5 at priority 2. Week 8 comes fifth, and the current week (0) and the coming
  // one (-1) are left out; their large scores would show at once if they were counted.
  for (auto [weeks_ago, score] : std::vector<std::pair<int, double>>{
           {1, 40}, {2, 30}, {4, 20}, {6, 10}, {8, 1000}, {0, 500}, {-1, 700}}) {
    points(reading, alice_, weeks_ago, score);
  }
  // A week capped by its own maximum counts at the cap.
  int64_t sport = project("Sport", alice_, 1);
  points(sport, alice_, 1, 10);
  points(sport, alice_, 3, 30);
  // The cap of 5 turns the 10 points of last week into 5, so the average is (5 + 30) / 2 = 17.5
  // and the maximum 35. Uncapped, the average would be 20.
  goal(sport, 1, 0, 5.0);
  int64_t music = project("Music", bob_);
  // A single week twelve weeks back still counts: the average is 10, and 10 * 1.4 = 14 without a
  // priority.
  points(music, bob_, 12, 10);
  int64_t fresh = project("Fresh", bob_, 1);
  // Without a past week the minimum is 0 and the maximum stays null, even with 99 points in the
  // current week.
  int64_t current_only = project("Current", alice_, 1);
  points(current_only, alice_, 0, 99);
  int64_t gone = project("Gone", alice_, 1, /*deleted=*/true);
  points(gone, alice_, 1, 50);
  refreshViews();

  platform::http::Response res = setup();
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(currentGoal(reading), "25|42.5|2|" + std::to_string(alice_));
  EXPECT_EQ(currentGoal(sport), "17.5|35|1|" + std::to_string(alice_));
  EXPECT_EQ(currentGoal(music), "10|14|null|" + std::to_string(bob_));
  EXPECT_EQ(currentGoal(fresh), "0|null|1|" + std::to_string(bob_));
  EXPECT_EQ(currentGoal(current_only), "0|null|1|" + std::to_string(alice_));
  EXPECT_EQ(currentGoal(gone), "<no row>");

  // Every user's live goals, by project name, a missing maximum written as 0.
  EXPECT_EQ(platform::marshalJson(jsonBody(res)),
            R"([{"project_name":"Current","min_goal_score":0,"max_goal_score":0},)"
            R"({"project_name":"Fresh","min_goal_score":0,"max_goal_score":0},)"
            R"({"project_name":"Music","min_goal_score":10,"max_goal_score":14},)"
            R"({"project_name":"Reading","min_goal_score":25,"max_goal_score":42.5},)"
            R"({"project_name":"Sport","min_goal_score":17.5,"max_goal_score":35}])");
}

TEST_F(WeeklyGoalsTest, AverageOfZeroKeepsAMaximumAndNegativeAveragesStayAsComputed) {
  int64_t even = project("Even", alice_);
  // 5 and -5 average to 0, and the maximum is then 0 and not null: null is for projects with no
  // past points.
  points(even, alice_, 1, 5);
  points(even, alice_, 2, -5);
  int64_t debt = project("Debt", alice_, 1);
  // -10 * 2 = -20, so the maximum ends up below the minimum and the two are not swapped.
  points(debt, alice_, 1, -10);
  refreshViews();
  ASSERT_EQ(setup().status, 200);
  EXPECT_EQ(currentGoal(even), "0|0|null|" + std::to_string(alice_));
  EXPECT_EQ(currentGoal(debt), "-10|-20|1|" + std::to_string(alice_));
}

TEST_F(WeeklyGoalsTest, ASecondRunOverwritesTheWeekWithTheCurrentPriorities) {
  int64_t reading = project("Reading", alice_, 2);
  // (10 + 30) / 2 = 20. Priority 2 gives 20 * 1.7 = 34, and the second run, at priority 1, gives
  // 20 * 2 = 40 for the same week.
  points(reading, alice_, 1, 10);
  points(reading, alice_, 2, 30);
  refreshViews();
  ASSERT_EQ(setup().status, 200);
  EXPECT_EQ(currentGoal(reading), "20|34|2|" + std::to_string(alice_));

  sql("UPDATE projects SET priority = 1 WHERE id = $1", reading);
  ASSERT_EQ(setup().status, 200);
  EXPECT_EQ(currentGoal(reading), "20|40|1|" + std::to_string(alice_));

  // A project deleted later keeps the row it already has.
  sql("UPDATE projects SET deleted = TRUE WHERE id = $1", reading);
  // A deleted project is left out of both the computation and the answer, so its row keeps the old
  // values and the list is empty.
  platform::http::Response res = setup();
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(currentGoal(reading), "20|40|1|" + std::to_string(alice_));
  EXPECT_EQ(res.body, "[]\n");
}

TEST_F(WeeklyGoalsTest, EveryLinkedUserGetsTheirOwnGoals) {
  int64_t reading = project("Reading", alice_, 2);
  // The scores 10, 20, 30 and 40 average 25, and 25 * 1.7 = 42.5.
  for (int w = 1; w <= 4; ++w) points(reading, alice_, w, 10.0 * w);
  project("Art", alice_);
  project("", alice_);
  int64_t carol = api_.createUser("carol@example.com");
  project("", carol);  // only an unnamed project: the header alone
  int64_t dave = api_.createUser("dave@example.com");
  project("Dave's", dave);  // not linked: nothing
  refreshViews();
  link(alice_, 100);
  link(bob_, 200);  // no projects: nothing
  link(carol, 300);

  ASSERT_EQ(setup().status, 200);
  EXPECT_EQ(sentTo(100),
            std::vector<std::string>{"*🎯 Цели:*\n\n*Art*: мин. 0.00\n*Reading*: от 25.00 до "
                                     "42.50\n"});
  EXPECT_TRUE(sentTo(200).empty());
  EXPECT_EQ(sentTo(300), std::vector<std::string>{"*🎯 Цели:*\n\n"});
  // Only alice and carol get a message; the total also rules out one for a user without a link.
  EXPECT_EQ(bot_api_.requests("sendMessage").size(), 2u);
}

TEST_F(WeeklyGoalsTest, AFailedSendDoesNotStopTheOthers) {
  project("Reading", alice_);
  project("Sport", bob_);
  link(alice_, 100);
  link(bob_, 200);
  // Only the first send fails, whichever user it is for, so the log check below stops before the
  // user id.
  bot_api_.replyOnce("sendMessage", testing::FakeTelegram::apiError(500, "Internal Server Error"));
  testing::LogCapture log;
  ASSERT_EQ(setup().status, 200);
  EXPECT_EQ(bot_api_.requests("sendMessage").size(), 2u);
  EXPECT_TRUE(log.contains("Error sending weekly goals to user "));
  EXPECT_TRUE(log.contains("Weekly goals setup completed successfully"));
}

TEST_F(WeeklyGoalsTest, TheJobRefreshesTheViewsBeforeComputing) {
  int64_t reading = project("Reading", alice_);
  refreshViews();
  points(reading, alice_, 1, 5);  // not in the view until the job refreshes it
  link(alice_, 100);

  testing::LogCapture log;
  runWeeklyGoalsJob(api_.app());
  EXPECT_TRUE(log.contains("Materialized view refreshed successfully"));
  EXPECT_TRUE(log.contains("Project score sample materialized view refreshed successfully"));
  EXPECT_EQ(currentGoal(reading), "5|7|null|" + std::to_string(alice_));
  EXPECT_EQ(sentTo(100), std::vector<std::string>{"*🎯 Цели:*\n\n*Reading*: от 5.00 до 7.00\n"});
  EXPECT_EQ(value("SELECT COUNT(*) FROM project_score_sample_mv WHERE project_id = $1", reading),
            "1");
}

TEST_F(WeeklyGoalsTest, WithoutTheWeeklyViewTheJobAndTheRouteReportTheFailure) {
  int64_t reading = project("Reading", alice_);
  link(alice_, 100);
  // Only the weekly view goes, so the job's other refresh can still succeed while the goal
  // computation fails.
  sql("DROP MATERIALIZED VIEW weekly_report_mv");

  testing::LogCapture log;
  runWeeklyGoalsJob(api_.app());
  EXPECT_TRUE(log.contains("Error refreshing materialized view: "));
  // The other view is still refreshed: one step's failure does not end the run.
  EXPECT_TRUE(log.contains("Project score sample materialized view refreshed successfully"));
  EXPECT_TRUE(log.contains("Error setting up weekly goals: "));
  EXPECT_TRUE(
      log.contains("Error in scheduled weekly goals setup: error setting up weekly goals: "
                   "relation \"weekly_report_mv\" does not exist"));
  EXPECT_EQ(currentGoal(reading), "<no row>");
  EXPECT_TRUE(bot_api_.requests("sendMessage").empty());

  // The job logs the failure and returns, while the route passes the same message on with status
  // 500.
  platform::http::Response res = setup();
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(jsonBody(res)["error"],
            "error setting up weekly goals: relation \"weekly_report_mv\" does not exist");
}

TEST_F(WeeklyGoalsTest, OneUsersComputationLeavesOthersAlone) {
  int64_t mine = project("Mine", alice_);
  points(mine, alice_, 1, 8);
  int64_t theirs = project("Theirs", bob_);
  points(theirs, bob_, 1, 8);
  refreshViews();
  testing::LogCapture log;
  // Runs for one user and sends no message: alice gets 8 * 1.4 = 11.2, while bob's equal points
  // produce no row.
  ASSERT_TRUE(setupWeeklyGoalsForUser(api_.app(), alice_));
  EXPECT_TRUE(log.contains("Weekly goals setup completed for user " + std::to_string(alice_)));
  EXPECT_EQ(currentGoal(mine), "8|11.2|null|" + std::to_string(alice_));
  EXPECT_EQ(currentGoal(theirs), "<no row>");
  EXPECT_TRUE(bot_api_.requests("sendMessage").empty());

  auto goals = getWeeklyGoalsForUser(api_.app(), alice_);
  ASSERT_TRUE(goals);
  ASSERT_EQ(goals->size(), 1u);
  EXPECT_EQ((*goals)[0].project_name, "Mine");
  EXPECT_EQ((*goals)[0].max_goal_score, 11.2);
}

}  // namespace
}  // namespace zentrik::statistics

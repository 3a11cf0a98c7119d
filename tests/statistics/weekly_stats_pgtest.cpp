/*
 * Runs the weekly statistics against a real database, first through the routes on the live clock,
 * then by calling the handler and the report function directly with a fixed instant. The fixture
 * in the middle makes the stored view and the live nodes disagree, so an expected figure shows
 * which of the two it came from. Handler and report function share the week's sums and the goals,
 * but only the handler adds points from drafts. The last test takes tables away one after another
 * to show which reads are fatal and in what order they happen.
 */
#include <gtest/gtest.h>

#include <string>

#include "statistics/progress_fixture.h"
#include "statistics/weekly_stats.h"
#include "support/log_capture.h"

namespace zentrik::statistics {
namespace {

using platform::writeJson;

using WeeklyStatsRouteTest = ProgressTest;

TEST_F(WeeklyStatsRouteTest, AUserWithoutProjectsGetsTheEmptyGroupsOnBothPaths) {
  // With no goals in a group its progress is a fixed 100, 100 or 120, and the total is their mean:
  // (100 + 100 + 120) / 3 = 106.6667. The text is compared byte for byte, so key order, the absent
  // optional keys and the closing newline count too.
  const std::string want =
      R"({"total":106.6667,"group_progress_1":100,"group_progress_2":100,"group_progress_0":120,)"
      R"("projects":[],"priorities_confirmed":false})"
      "\n";
  for (const char* path : {"/api/weekly-stats", "/zentrik-feed"}) {
    platform::http::Response res = as(alice_, "GET", path);
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_EQ(res.headers.value("Content-Type"), "application/json") << path;
    EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*") << path;
    EXPECT_EQ(res.body, want) << path;
  }
}

TEST_F(WeeklyStatsRouteTest, ReadyWishesComeWithTheWeek) {
  int64_t p = project("Reading", alice_);
  // The route takes no instant, so goal and points are dated by the current clock to fall in the
  // week it will report.
  goal(p, currentWeekKey(platform::now()), 70);
  scored(alice_, p, 25, dbNow());
  platform::http::Response created =
      as(alice_, "POST", "/api/wishlist",
         R"({"name":"Book","unlock_conditions":[{"type":"project_points","project_id":)" +
             std::to_string(p) + R"(,"required_points":20}]})");
  ASSERT_EQ(created.status, 200) << created.body;

  platform::OrderedJson body = json(as(alice_, "GET", "/api/weekly-stats"));
  ASSERT_TRUE(body.contains("wishes")) << body.dump();
  ASSERT_EQ(body["wishes"].size(), 1u);
  EXPECT_EQ(body["wishes"][0]["name"], "Book");
  // 25 points against 20 required overflow by 5, within one day of the minimum goal (70 / 7).
  EXPECT_EQ(body["wishes"][0]["is_ready"], true);
  // 25 of 70 is 35.714 percent, rounded to two decimals.
  EXPECT_EQ(body["projects"][0]["calculated_score"], 35.71);
}

// Four projects whose stored and live scores differ, seen at a moment when the calendar year and
// the ISO year differ as well.
class MoscowWeeklyStatsTest : public MoscowProgressTest {
 protected:
  // Tuesday 31 December 2024, 12:00 in Moscow: ISO week 1 of 2025.
  const platform::Instant now_ = at("2024-12-31T12:00:00+03:00");
  const platform::IsoWeek week_{2025, 1};

  // The base set-up comes first, because the rows below need its database and users.
  void SetUp() override {
    MoscowProgressTest::SetUp();
    a_ = project("A", alice_, false, "#aa0000");
    b_ = project("B", alice_, false, "#bb0000");
    c_ = project("C", alice_, false, "#cc0000");
    d_ = project("D", alice_, false, "#dd0000");
    gone_ = project("Gone", alice_, /*deleted=*/true);
    // Stored at the view's refresh: A 30, B 10, D 2, C nothing.
    scored(alice_, a_, 30, "2024-12-30T10:00:00Z");
    scored(alice_, b_, 10, "2024-12-30T10:00:00Z");
    scored(alice_, d_, 2, "2024-12-30T10:00:00Z");
    // The refresh has to stand between the two batches of nodes: what is scored later stays out of
    // the view, which keeps 30, 10, 2 and nothing.
    refreshView();
    // Since then: A falls to 5 (yesterday), B rises to 50 (today), D gains and loses 3 today.
    scored(alice_, a_, -25, "2024-12-30T12:00:00Z");
    scored(alice_, b_, 40, "2024-12-31T08:00:00Z");
    scored(alice_, d_, 3, "2024-12-31T09:00:00Z");
    scored(alice_, d_, -3, "2024-12-31T09:30:00Z");
    goal(a_, week_, 10, 20, 1);
    goal(b_, week_, 10, std::nullopt, 2);
    // The calendar year with the same week number names another week.
    goal(c_, {2024, 1}, 999, 999, 1);
    // Drafts: 7 points to C, 11 to the deleted project.
    int64_t t = task("Run", alice_);
    reward(t, c_, 0, 7);
    reward(t, gone_, 1, 11);
    draft(t, alice_, std::nullopt, true);
    // The confirmation is stored under the ISO year 2025, although now_ still lies in calendar
    // year 2024.
    sql("UPDATE users SET priorities_confirmed_year = 2025, priorities_confirmed_week = 1 "
        "WHERE id = $1",
        alice_);
  }

  // Opens the object but leaves it unclosed: the caller's rest ends it with "}," or, for the last
  // project, with "}]," to close the array too.
  std::string project_json(int64_t id, const std::string& name, const std::string& rest) {
    return R"({"project_id":)" + std::to_string(id) + R"(,"project_name":")" + name + "\"," + rest;
  }

  int64_t a_ = 0, b_ = 0, c_ = 0, d_ = 0, gone_ = 0;
};

TEST_F(MoscowWeeklyStatsTest, TheHandlerAddsPendingPointsAndKeepsTheStoredOrder) {
  platform::http::Response res = getWeeklyStatsHandler(
      api_.app(), request(alice_, "/api/weekly-stats"), server::UserId(alice_), now_);
  ASSERT_EQ(res.status, 200) << res.body;
  // The order A, B, D, C follows the stored 30, 10, 2 and nothing, while the scores are live. A
  // has 5 of 10, so 50; B has 50 of 10, held at 100; group 0 has no goals and stays at 120, so the
  // total is 270 / 3 = 90. D's +3 and -3 cancel and its today_change is left out. C's 7 draft
  // points count in both its score and its today_change, and the deleted project shows up only
  // among the pending scores.
  EXPECT_EQ(
      res.body,
      R"({"total":90,"group_progress_1":50,"group_progress_2":100,"group_progress_0":120,)"
      R"("projects":[)" +
          project_json(a_, "A",
                       R"("total_score":5,"min_goal_score":10,"max_goal_score":20,"priority":1,)"
                       R"("calculated_score":50,"color":"#aa0000"},)") +
          project_json(b_, "B",
                       R"("total_score":50,"min_goal_score":10,"priority":2,)"
                       R"("calculated_score":100,"today_change":40,"color":"#bb0000"},)") +
          project_json(d_, "D",
                       R"("total_score":2,"min_goal_score":0,"calculated_score":0,)"
                       R"("color":"#dd0000"},)") +
          project_json(c_, "C",
                       R"("total_score":7,"min_goal_score":0,"calculated_score":0,)"
                       R"("today_change":7,"color":"#cc0000"}],)") +
          R"("pending_scores_by_project":{")" + std::to_string(c_) + R"(":7,")" +
          std::to_string(gone_) + R"(":11},"priorities_confirmed":true})" + "\n");
}

TEST_F(MoscowWeeklyStatsTest, TheDailyReportFiguresLeaveDraftsOut) {
  auto stats = getWeeklyStatsDataForUser(api_.app(), alice_, now_);
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_TRUE(stats->pending_scores_by_project.empty());
  EXPECT_TRUE(stats->priorities_confirmed);
  ASSERT_EQ(stats->projects.size(), 4u);
  EXPECT_EQ(stats->projects[3].project_id, c_);
  EXPECT_EQ(stats->projects[3].total_score, 0);
  EXPECT_EQ(stats->projects[3].today_change, std::nullopt);
  // The total matches the handler's, since C has no goal and its 7 points move no group.
  EXPECT_EQ(stats->total, 90);

  // On Monday of the next week nobody has goals or a confirmation yet.
  auto monday = getWeeklyStatsDataForUser(api_.app(), alice_, at("2025-01-06T03:00:00+03:00"));
  ASSERT_TRUE(monday) << monday.error().message;
  EXPECT_EQ(monday->total, 106.6667);
  EXPECT_FALSE(monday->priorities_confirmed);
  for (const WeeklyProjectStats& p : monday->projects) {
    EXPECT_EQ(p.min_goal_score, 0) << p.project_name;
    EXPECT_EQ(p.priority, std::nullopt) << p.project_name;
    EXPECT_EQ(p.total_score, 0) << p.project_name;
  }
}

// The renames pile up: no table is put back, so each later step runs with the earlier ones still
// missing.
TEST_F(MoscowWeeklyStatsTest, FailuresOfTheSumsAndTheProjectQueryAnswer500) {
  {
    // Losing the drafts is not fatal: the handler logs the error and answers 200 without the
    // pending scores.
    sql("ALTER TABLE task_drafts RENAME TO task_drafts_moved");
    testing::LogCapture log;
    platform::http::Response res = getWeeklyStatsHandler(
        api_.app(), request(alice_, "/zentrik-feed"), server::UserId(alice_), now_);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body.find("pending_scores_by_project"), std::string::npos);
    EXPECT_TRUE(log.contains(
        "Error getting draft pending scores: error querying draft pending scores: relation "
        "\"task_drafts\" does not exist"));
    EXPECT_TRUE(log.contains("getWeeklyStatsHandler called from , path: /zentrik-feed, user: " +
                             std::to_string(alice_)));
  }
  sql("ALTER TABLE weekly_goals RENAME TO weekly_goals_moved");
  {
    testing::LogCapture log;
    platform::http::Response res = getWeeklyStatsHandler(
        api_.app(), request(alice_, "/api/weekly-stats"), server::UserId(alice_), now_);
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, R"({"error":"relation \"weekly_goals\" does not exist"})"
                        "\n");
    EXPECT_TRUE(log.contains("Error querying weekly stats: relation \"weekly_goals\""));
  }
  // The handler passes the bare database text on, while the report function puts its own prefix
  // before it.
  auto stats = getWeeklyStatsDataForUser(api_.app(), alice_, now_);
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().message,
            "error querying weekly stats: relation \"weekly_goals\" does not exist");

  // weekly_goals is still missing here, yet the error names nodes: the week's sums are read before
  // the project query.
  sql("ALTER TABLE nodes RENAME TO nodes_moved");
  platform::http::Response res = getWeeklyStatsHandler(
      api_.app(), request(alice_, "/api/weekly-stats"), server::UserId(alice_), now_);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body,
            R"({"error":"error querying current week scores: relation \"nodes\" does not exist"})"
            "\n");
  stats = getWeeklyStatsDataForUser(api_.app(), alice_, now_);
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().message,
            "error getting current week scores: error querying current week scores: relation "
            "\"nodes\" does not exist");
}

}  // namespace
}  // namespace zentrik::statistics

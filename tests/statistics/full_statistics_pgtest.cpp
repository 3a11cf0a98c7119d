/*
 * Checks the full statistics answer, the rebuild of the weekly report view and the refresh of the
 * score samples against a PostgreSQL database. FullStatisticsTest calls its handler with a fixed
 * instant in the last days of 2024, where the ISO year is already 2025. Its history comes from the
 * materialized view, while the current week is summed from live rows, so what a test inserts
 * before or after refreshView() decides which path is exercised. StatisticsViewsTest adds an
 * administrator and goes through the admin routes, breaking tables or index creation to see what
 * survives.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "statistics/full_statistics.h"
#include "statistics/progress_fixture.h"
#include "statistics/view_handlers.h"
#include "support/log_capture.h"

namespace zentrik::statistics {
namespace {

using platform::writeJson;

// Shared by the requests handed straight to the handler and those sent through the route.
constexpr const char* kFullStatisticsPath = "/7f61e5c8-3b27-4e9d-95c6-e8f4d70c2a15";

class FullStatisticsTest : public MoscowProgressTest {
 protected:
  // Tuesday 31 December 2024 in Moscow: ISO week 1 of 2025.
  const platform::Instant now_ = at("2024-12-31T12:00:00+03:00");

  // Uses the fixed now_, so the current week is 2025-W01 whatever the real date.
  platform::OrderedJson statistics() {
    platform::http::Response res = getFullStatisticsHandler(
        api_.app(), request(alice_, kFullStatisticsPath), server::UserId(alice_), now_);
    EXPECT_EQ(res.status, 200) << res.body;
    return json(res);
  }

  // "name year-week total min max normalized" per item.
  std::vector<std::string> lines(const platform::OrderedJson& list) {
    // dump() writes numbers as they stand in the JSON, so a week is "1" and not "01". The colour
    // is left out here and checked on the full JSON instead.
    std::vector<std::string> out;
    for (const auto& i : list) {
      out.push_back(i["project_name"].get<std::string>() + " " + i["report_year"].dump() + "-" +
                    i["report_week"].dump() + " " + i["total_score"].dump() + " " +
                    i["min_goal_score"].dump() + " " + i["max_goal_score"].dump() + " " +
                    i["normalized_total_score"].dump());
    }
    return out;
  }
};

TEST_F(FullStatisticsTest, HistoryNewestFirstWithTheLiveCurrentWeekAndMissingProjectsLast) {
  int64_t a = project("A", alice_, false, "#aa0000");
  int64_t b = project("B", alice_);
  int64_t e = project("E", alice_);
  scored(alice_, a, 30, "2024-12-10T12:00:00Z");  // 2024-W50
  scored(alice_, a, 20, "2024-12-17T12:00:00Z");  // 2024-W51
  scored(alice_, a, 5, "2024-12-30T10:00:00Z");   // Monday 30 December: 2025-W01
  scored(alice_, b, 1, "2024-12-10T12:00:00Z");
  scored(alice_, e, 1, "2024-12-30T10:00:00Z");
  scored(bob_, project("Bob's", bob_), 1, "2024-12-30T10:00:00Z");
  goal(a, {2024, 49}, 5, 9);  // a week with a goal and no points
  goal(a, {2024, 50}, 10, 25);
  goal(a, {2024, 51}, 10, 25);
  // The view is a snapshot: it now holds A's 5 points for 2025-W01 and will not see the inserts
  // below until another refresh.
  refreshView();

  // After the refresh: more points, goals of this week, a draft, new and deleted projects.
  scored(alice_, a, 3, "2024-12-31T08:00:00Z");
  // B had no points this week at the refresh, so these 4 can only come from the live sum.
  scored(alice_, b, 4, "2024-12-31T08:00:00Z");
  goal(a, {2025, 1}, 4, 6);
  goal(b, {2025, 1}, 1);
  int64_t t = task("Run", alice_);
  reward(t, a, 0, 2);
  draft(t, alice_, std::nullopt, true);
  int64_t c = project("C", alice_);
  scored(alice_, c, 7, "2024-12-31T09:00:00Z");
  project("D", alice_);
  // The view still holds E's row from the refresh, so the handler has to drop deleted projects
  // itself.
  sql("UPDATE projects SET deleted = TRUE WHERE id = $1", e);

  platform::OrderedJson list = statistics();
  std::vector<std::string> got = lines(list);
  // An ASSERT, because the iterators below reach six items into the list.
  ASSERT_EQ(got.size(), 8u) << list.dump();
  // Compared in order. For A the live sum replaces the view's 5 and is not added to it: 5 + 3 + 2
  // pending is 10, cut to 6 by the maximum. Where the total does not exceed a maximum, the
  // normalized score in these rows is 0 and not the total.
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 6),
            (std::vector<std::string>{
                "A 2025-1 10 4 6 6",     // live 5 + 3 and 2 pending, capped by the maximum
                "B 2025-1 4 1 0 0",      // only a goal row this week, listed once with its live sum
                "A 2024-51 20 10 25 0",  // the cap did not take effect
                "A 2024-50 30 10 25 25",
                "B 2024-50 1 0 0 0",
                "A 2024-49 0 5 9 0",
            }));
  // Projects without a view row this week come last, with a normalized score equal to the total.
  EXPECT_EQ(std::set<std::string>(got.begin() + 6, got.end()),
            (std::set<std::string>{"C 2025-1 7 0 0 7", "D 2025-1 0 0 0 0"}));
  // Compared as text to fix the order of the keys as well as their values.
  EXPECT_EQ(writeJson(list[0]),
            R"({"project_name":"A","report_year":2025,"report_week":1,"total_score":10,)"
            R"("min_goal_score":4,"max_goal_score":6,"normalized_total_score":6,"color":"#aa0000"})"
            "\n");
}

// refreshView() is not called after the points are added. The 2.5 live and 1 pending points must
// merge into a single item of 3.5, not two.
TEST_F(FullStatisticsTest, AProjectWithOnlyLivePointsGetsOneCurrentItem) {
  int64_t a = project("A", alice_);
  scored(alice_, a, 2.5, "2024-12-30T10:00:00Z");
  int64_t t = task("Run", alice_);
  reward(t, a, 0, 1);
  draft(t, alice_, std::nullopt, true);
  EXPECT_EQ(lines(statistics()), (std::vector<std::string>{"A 2025-1 3.5 0 0 3.5"}));

  // Through the route, for another user: nothing.
  platform::http::Response res = as(bob_, "GET", kFullStatisticsPath);
  EXPECT_EQ(res.status, 200);
  // A user without projects gets an empty array, not null.
  EXPECT_EQ(res.body, "[]\n");
}

TEST_F(FullStatisticsTest, FailuresAnswer500OrLeaveThePendingPointsOut) {
  int64_t a = project("A", alice_);
  scored(alice_, a, 1, "2024-12-30T10:00:00Z");
  sql("ALTER TABLE task_drafts RENAME TO task_drafts_moved");
  {
    testing::LogCapture log;
    // Without the drafts table the live point still counts. There is no draft in this test, so the
    // log line is what shows that the pending lookup failed.
    EXPECT_EQ(lines(statistics()), (std::vector<std::string>{"A 2025-1 1 0 0 1"}));
    EXPECT_TRUE(log.contains("Error getting draft pending scores for full statistics: "));
  }
  // The goals are part of the main query, so losing them fails the whole request, unlike the
  // drafts.
  sql("ALTER TABLE weekly_goals RENAME TO weekly_goals_moved");
  testing::LogCapture log;
  platform::http::Response res = getFullStatisticsHandler(
      api_.app(), request(alice_, kFullStatisticsPath), server::UserId(alice_), now_);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(
      res.body,
      R"({"error":"Error querying full statistics: relation \"weekly_goals\" does not exist"})"
      "\n");
  EXPECT_TRUE(log.contains("Error querying full statistics: relation"));
}

class StatisticsViewsTest : public MoscowProgressTest {
 protected:
  void SetUp() override {
    MoscowProgressTest::SetUp();
    admin_ = api_.createUser("admin@example.com", /*is_admin=*/true);
  }
  int64_t admin_ = 0;
};

TEST_F(StatisticsViewsTest, ReCreationRebuildsTheWeeklyReportViewEachTime) {
  int64_t a = project("A", alice_);
  scored(alice_, a, 4, "2024-12-30T10:00:00Z");
  // Runs twice so that the second round has to replace the view and index which the first one
  // made.
  for (int i = 0; i < 2; ++i) {
    testing::LogCapture log;
    platform::http::Response res = as(admin_, "POST", "/admin/recreate-mv");
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body, R"({"message":"Materialized view recreated successfully with ISOYEAR fix"})"
                        "\n");
    EXPECT_TRUE(log.contains("Recreating materialized view weekly_report_mv with ISOYEAR fix"));
    EXPECT_FALSE(log.contains("Warning: Failed to create materialized view index"));
  }
  // 30 December 2024 is the Monday of ISO week 1 of 2025. A view built on the calendar year would
  // store 2024 here.
  EXPECT_EQ(sql("SELECT report_year, report_week, total_score FROM weekly_report_mv WHERE "
                "project_id = $1",
                a)[0][0]
                .as<int>(),
            2025);
  // Exactly one index: rebuilt along with the view and not doubled.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM pg_indexes WHERE indexname = "
                "'idx_weekly_report_mv_project_year_week'")[0][0]
                .as<int>(),
            1);
  EXPECT_EQ(as(alice_, "POST", "/admin/recreate-mv").status, 403);

  // A creation that fails leaves the previous view, index and rows as they were.
  scored(alice_, a, 2, "2025-01-07T10:00:00Z");
  // PostgreSQL ties the existing view to the table itself and not to its name, so the rename
  // breaks only the new definition.
  sql("ALTER TABLE nodes RENAME TO nodes_moved");
  platform::http::Response res = as(admin_, "POST", "/admin/recreate-mv");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body,
            R"({"error":"Error creating materialized view: relation \"nodes\" does not exist"})"
            "\n");
  // The points added for 7 January would make a second row, so one row means the former snapshot
  // is still in place. Dropping the old view must therefore not outlast a failed creation.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM weekly_report_mv")[0][0].as<int>(), 1);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM pg_indexes WHERE indexname = "
                "'idx_weekly_report_mv_project_year_week'")[0][0]
                .as<int>(),
            1);
  sql("ALTER TABLE nodes_moved RENAME TO nodes");
  EXPECT_EQ(as(admin_, "POST", "/admin/recreate-mv").status, 200);
  // With the table back, the rebuild picks up both weeks.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM weekly_report_mv")[0][0].as<int>(), 2);
}

TEST_F(StatisticsViewsTest, AnIndexThatCannotBeMadeOnlyWarns) {
  int64_t a = project("A", alice_);
  scored(alice_, a, 4, "2024-12-30T10:00:00Z");
  sql("CREATE FUNCTION refuse_index() RETURNS event_trigger LANGUAGE plpgsql AS "
      "$$ BEGIN RAISE EXCEPTION 'no index today'; END $$");
  // Fires on CREATE INDEX alone, so the view is still created and just the step after it fails.
  sql("CREATE EVENT TRIGGER refuse_index ON ddl_command_start WHEN TAG IN ('CREATE INDEX') "
      "EXECUTE FUNCTION refuse_index()");
  testing::LogCapture log;
  platform::http::Response res = as(admin_, "POST", "/admin/recreate-mv");
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(log.contains("Warning: Failed to create materialized view index: no index today"));
  // In PostgreSQL an error undoes the transaction it occurs in. The view's row survives only if
  // the index is made outside the view's transaction or under a savepoint.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM weekly_report_mv")[0][0].as<int>(), 1);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM pg_indexes WHERE indexname = "
                "'idx_weekly_report_mv_project_year_week'")[0][0]
                .as<int>(),
            0);
}

TEST_F(StatisticsViewsTest, ScoreSampleRefreshAnswersTheCallersRows) {
  int64_t p = project("P", admin_);
  int64_t q = project("Q", admin_);
  // Two entries of the same project with the same score of 5; only the later one may appear in the
  // samples.
  int64_t older = entry(admin_, "2025-01-01T10:00:00Z", "older ${0}");
  node(older, p, 5, admin_, "2025-01-01T10:00:00Z");
  int64_t newer = entry(admin_, "2025-01-02T10:00:00.5Z", "newer ${0}");
  node(newer, p, 5, admin_, "2025-01-02T10:00:00.5Z");
  scored(admin_, p, -1, "2025-01-01T11:00:00Z");
  scored(admin_, q, 2, "2025-01-01T12:00:00Z");
  scored(alice_, project("A", alice_), 3, "2025-01-01T12:00:00Z");

  platform::http::Response res = as(admin_, "POST", "/project_score_sample_mv/refresh");
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string admin = std::to_string(admin_);
  // Rows come by project, then by score, so -1 stands before 5. Alice's row is absent, "x" is the
  // text of entries made by scored(), and the half second is kept, unlike in the day view.
  EXPECT_EQ(res.body,
            "[" + std::string(R"({"project_id":)") + std::to_string(p) +
                R"(,"score":-1,"entry_message":"x","user_id":)" + admin +
                R"(,"created_date":"2025-01-01T14:00:00+03:00"},)" + R"({"project_id":)" +
                std::to_string(p) + R"(,"score":5,"entry_message":"newer ${0}","user_id":)" +
                admin + R"(,"created_date":"2025-01-02T13:00:00.5+03:00"},)" + R"({"project_id":)" +
                std::to_string(q) + R"(,"score":2,"entry_message":"x","user_id":)" + admin +
                R"(,"created_date":"2025-01-01T15:00:00+03:00"}])" + "\n");
}

}  // namespace
}  // namespace zentrik::statistics

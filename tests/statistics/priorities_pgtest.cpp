/*
 * Checks POST /priorities/confirm, which saves the priorities in the body, marks the current week
 * as confirmed for the user and, on the first confirmation of that week, computes the weekly
 * goals. The tests send a body through the route and then read the projects, the user's row and
 * the goals back from the database. Expected goals are texts of minimum, maximum, priority and
 * user id. GoalsRoutesTest supplies the users, the projects, the points and the week arithmetic.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "statistics/priorities.h"
#include "statistics/priority_confirmation.h"
#include "support/log_capture.h"
#include "weekly_goals_fixture.h"

namespace zentrik::statistics {
namespace {

using testing::jsonBody;

class ConfirmPrioritiesTest : public GoalsRoutesTest {
 protected:
  platform::http::Response confirm(int64_t user, const std::string& body) {
    return api_.callAs(user, "POST", "/priorities/confirm", body);
  }
  // The priority is pasted in as raw JSON, so a test can pass null, 2.6 or 1e12 and not just whole
  // numbers.
  static std::string item(int64_t id, const std::string& priority) {
    return "{\"id\":" + std::to_string(id) + ",\"priority\":" + priority + "}";
  }
  std::string priorityOf(int64_t project_id) {
    return value("SELECT priority FROM projects WHERE id = $1", project_id);
  }
  // In SQL, joining text with a NULL gives NULL. The "0-0" expected for a user who has not
  // confirmed therefore means that both columns hold 0.
  std::string confirmedWeek(int64_t user_id) {
    return value(
        "SELECT priorities_confirmed_year || '-' || priorities_confirmed_week FROM users "
        "WHERE id = $1",
        user_id);
  }
  std::string currentWeekText() {
    auto [y, w] = week(0);
    // The week has no leading zero, to match the plain joining of the two columns in
    // confirmedWeek.
    return std::to_string(y) + "-" + std::to_string(w);
  }
};

TEST_F(ConfirmPrioritiesTest, TheWeeksFirstConfirmationSavesMarksAndComputesGoals) {
  int64_t reading = project("Reading", alice_);
  int64_t sport = project("Sport", alice_, 3);
  int64_t old = project("Old", alice_, 2, /*deleted=*/true);
  int64_t theirs = project("Theirs", bob_, 2);
  points(reading, alice_, 1, 10);
  points(sport, alice_, 1, 10);
  refreshViews();

  platform::http::Response res =
      confirm(alice_, "[" + item(reading, "1") + "," + item(sport, "null") + "," +
                          item(old, "2.6") + "," + item(theirs, "5") + "]");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, "{\"goals_updated\":true,\"message\":\"Priorities confirmed\"}\n");
  EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(priorityOf(reading), "1");
  EXPECT_EQ(priorityOf(sport), "<null>");
  EXPECT_EQ(priorityOf(old), "2");     // deleted projects are updated like live ones
  EXPECT_EQ(priorityOf(theirs), "2");  // another user's project is not touched
  EXPECT_EQ(confirmedWeek(alice_), currentWeekText());
  // The first check is that the lookup itself succeeded, the second is its answer. It must agree
  // with the week just stored in the user's row.
  auto confirmed = isPrioritiesConfirmedForUser(api_.app(), alice_);
  ASSERT_TRUE(confirmed);
  EXPECT_TRUE(*confirmed);

  // The goals follow the priorities just saved; only the caller's live projects get them.
  EXPECT_EQ(currentGoal(reading), "10|20|1|" + std::to_string(alice_));
  // Sport had priority 3, and the null in the body cleared it before the goals were computed. With
  // the same 10 points, priority 1 gives a maximum of 20, priority 2 gives 17 in the next test,
  // and no priority gives 14.
  EXPECT_EQ(currentGoal(sport), "10|14|null|" + std::to_string(alice_));
  EXPECT_EQ(currentGoal(old), "<no row>");
  EXPECT_EQ(currentGoal(theirs), "<no row>");
}

TEST_F(ConfirmPrioritiesTest, LaterConfirmationsOfTheWeekSaveOnlyThePriorities) {
  int64_t reading = project("Reading", alice_, 2);
  points(reading, alice_, 1, 10);
  refreshViews();
  ASSERT_EQ(jsonBody(confirm(alice_, "[" + item(reading, "2") + "]"))["goals_updated"], true);
  EXPECT_EQ(currentGoal(reading), "10|17|2|" + std::to_string(alice_));

  // Priority 1 would raise the maximum to 20, as in the test above. The goal row staying at 17
  // with priority 2 shows that it was neither recomputed nor partly updated.
  platform::http::Response again = confirm(alice_, "[" + item(reading, "1") + "]");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(jsonBody(again)["goals_updated"], false);
  EXPECT_EQ(priorityOf(reading), "1");
  EXPECT_EQ(currentGoal(reading), "10|17|2|" + std::to_string(alice_));
}

TEST_F(ConfirmPrioritiesTest, AConfirmationOfAnEarlierWeekCountsAsNone) {
  int64_t reading = project("Reading", alice_);
  auto [y, w] = week(1);
  // Stores a week before the current one, so the user has a confirmation on record but not for
  // this week. Goals are computed again and the mark moves to the current week.
  sql("UPDATE users SET priorities_confirmed_year = $1, priorities_confirmed_week = $2 WHERE "
      "id = $3",
      y, w, alice_);
  platform::http::Response res = confirm(alice_, "[" + item(reading, "1") + "]");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(jsonBody(res)["goals_updated"], true);
  EXPECT_EQ(confirmedWeek(alice_), currentWeekText());
  // Without any points the minimum is 0 and there is no maximum, even with priority 1.
  EXPECT_EQ(currentGoal(reading), "0|null|1|" + std::to_string(alice_));
}

TEST_F(ConfirmPrioritiesTest, NamingOnlyAnotherUsersProjectStillConfirmsTheCallersWeek) {
  int64_t mine = project("Mine", alice_);
  int64_t theirs = project("Theirs", bob_, 2);
  // The body has a usable item, so it is not refused as empty, although it changes no project of
  // Alice's. Her own project gets a goal without being named, since goals are computed for the
  // caller's live projects and not for the items sent.
  platform::http::Response res = confirm(alice_, "[" + item(theirs, "1") + "]");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(jsonBody(res)["goals_updated"], true);
  EXPECT_EQ(priorityOf(theirs), "2");
  EXPECT_EQ(confirmedWeek(alice_), currentWeekText());
  EXPECT_EQ(currentGoal(mine), "0|null|null|" + std::to_string(alice_));
}

TEST_F(ConfirmPrioritiesTest, AFailingUpdateLeavesEverythingAsItWas) {
  int64_t reading = project("Reading", alice_, 3);
  int64_t sport = project("Sport", alice_, 3);
  // The second priority does not fit the column: the first update is rolled back with it.
  platform::http::Response res =
      confirm(alice_, "[" + item(reading, "1") + "," + item(sport, "1e12") + "]");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(jsonBody(res)["error"], "Error updating project " + std::to_string(sport));
  // Reading came first in the body and would have become 1. Its old value, the unset week and the
  // missing goal row show that a failure undoes the priorities and stops the later steps.
  EXPECT_EQ(priorityOf(reading), "3");
  EXPECT_EQ(confirmedWeek(alice_), "0-0");
  EXPECT_EQ(currentGoal(reading), "<no row>");
}

TEST_F(ConfirmPrioritiesTest, BodiesWithoutProjectsAreRefused) {
  int64_t reading = project("Reading", alice_, 3);
  // Covers an empty array, a non-array, an array without objects, a good item wrapped in an
  // object, and text that is no JSON. The wrapped item names a real project, so the unchanged
  // priority checked at the end shows that it was not picked up.
  const std::vector<std::string> bodies = {"[]", "{}", "[\"a\", 1]",
                                           "{\"body\":[" + item(reading, "1") + "]}", "nope"};
  for (const std::string& body : bodies) {
    platform::http::Response res = confirm(alice_, body);
    EXPECT_EQ(res.status, 400) << body;
    EXPECT_EQ(jsonBody(res)["error"], "No projects to update") << body;
  }
  EXPECT_EQ(priorityOf(reading), "3");
  EXPECT_EQ(confirmedWeek(alice_), "0-0");
}

TEST_F(ConfirmPrioritiesTest, IdsBeyondAnyProjectChangeNothing) {
  int64_t reading = project("Reading", alice_, 3);
  // 1e30 is beyond a 64-bit integer, while 9999999999 fits one but not a 32-bit one. Both still
  // count as items, so the request succeeds and marks the week instead of answering 400.
  platform::http::Response res =
      confirm(alice_, "[{\"id\":1e30,\"priority\":1},{\"id\":9999999999,\"priority\":1}]");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(priorityOf(reading), "3");
  EXPECT_EQ(confirmedWeek(alice_), currentWeekText());
}

}  // namespace
}  // namespace zentrik::statistics

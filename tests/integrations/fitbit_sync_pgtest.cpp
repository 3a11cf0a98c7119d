/*
 * Runs the Fitbit sync end to end against a test database and a fake Fitbit server. A typical test
 * creates tasks, binds them through columns of fitbit_integrations, sets the fake activity and
 * goals replies, and then triggers a sync by HTTP or through the job. It then reads back the daily
 * stats, the task drafts, the requests the fake server recorded and the log. Bindings and replies
 * must be in place before the sync starts, because the sync reads them while it runs. One test
 * skips the sync and calls the draft writers directly from threads, and the last one covers the
 * stats endpoint.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integrations/fitbit_fixture.h"
#include "integrations/fitbit_sync.h"
#include "integrations/jobs.h"
#include "support/log_capture.h"
#include "support/scoped_setting.h"

namespace zentrik::integrations {
namespace {

using test::FitbitTest;
using test::ScopedEnv;
using testing::FakeReply;
using testing::jsonBody;

class FitbitSyncTest : public FitbitTest {
 protected:
  // The base set-up runs first because user_ is inherited from it. The token "sync-access"
  // reappears in the tests that check the Authorization header and the masking of tokens in
  // errors.
  void SetUp() override {
    FitbitTest::SetUp();
    connect(user_, "sync-access", "sync-refresh");
  }

  // Returns the response unchecked, so callers assert the status themselves. The user is a
  // parameter so that a test can also sync someone who never connected.
  platform::http::Response sync(int64_t user_id) {
    return api_.callAs(user_id, "POST", "/api/integrations/fitbit/sync");
  }

  // The text goes into the SET clause as raw SQL, so it must be a valid assignment list; only the
  // user id is a bound parameter. Columns not named keep their values, and a user without an
  // integration row is silently left unchanged.
  void bind(const std::string& assignments) {
    exec("UPDATE fitbit_integrations SET " + assignments + " WHERE user_id = $1", user_);
  }

  // "value/flag[subtask,...]" of the task's draft, or "none".
  std::string draft(int64_t task_id) {
    // The inner coalesce calls cover a null value and a draft without subtasks, where string_agg
    // yields null; the outer one covers a missing draft. A draft with no value, auto-complete on
    // and subtask 5 reads "null/true[5]". Subtasks are sorted by id to keep the text stable. Two
    // drafts for one task would make the scalar subquery raise an error, so a normal result also
    // means there is at most one.
    return value<std::string>(
        "SELECT coalesce((SELECT coalesce(d.progression_value::text, 'null') || '/' || "
        "d.auto_complete::text || '[' || coalesce((SELECT string_agg(s.subtask_id::text, ',' "
        "ORDER BY s.subtask_id) FROM task_draft_subtasks s WHERE s.task_draft_id = d.id), '') "
        "|| ']' FROM task_drafts d WHERE d.task_id = $1), 'none')",
        task_id);
  }

  // "steps,floors,goal_steps,goal_floors" of the stored day, or "none".
  std::string day(int64_t user_id, const std::string& date = today()) {
    // concat_ws skips nulls, so a null column shortens the text instead of leaving an empty place:
    // steps 1, floors null and goals 10000 and 10 would read "1,10000,10".
    return value<std::string>(
        "SELECT coalesce((SELECT concat_ws(',', steps, floors, goal_steps, goal_floors) FROM "
        "fitbit_daily_stats WHERE user_id = $1 AND date = $2::date), 'none')",
        user_id, date);
  }
};

TEST_F(FitbitSyncTest, ADayOfActivityLandsInTheStatsAndTheBoundDrafts) {
  const int64_t walk = task(user_, "Walk");
  const int64_t climb = task(user_, "Climb");
  const int64_t steps_goal = task(user_, "Steps goal");
  const int64_t steps_bonus = task(user_, "Steps bonus", steps_goal);
  const int64_t floors_goal = task(user_, "Floors goal");
  // Only the steps goal gets a subtask. The floors goal therefore covers the other path, where
  // reaching the goal just marks the task's draft auto-complete.
  bind("steps_task_id = " + std::to_string(walk) + ", floors_task_id = " + std::to_string(climb) +
       ", steps_goal_task_id = " + std::to_string(steps_goal) + ", steps_goal_subtask_id = " +
       std::to_string(steps_bonus) + ", floors_goal_task_id = " + std::to_string(floors_goal));
  replyActivity(12000, 7);
  replyGoals(12000, 10);

  testing::LogCapture log;
  platform::http::Response res = sync(user_);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");
  // The body is compared as a whole, so key order and the trailing newline are part of the check.
  EXPECT_EQ(res.body, R"({"message":"Data synced successfully","success":true})"
                      "\n");

  auto activity = requestsTo(activityPath());
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity[0].method, "GET");
  EXPECT_EQ(activity[0].header("Authorization"), "Bearer sync-access");
  EXPECT_EQ(activity[0].header("Accept"), "application/json");
  auto goals = requestsTo(kGoalsPath);
  ASSERT_EQ(goals.size(), 1u);
  EXPECT_EQ(goals[0].header("Authorization"), "Bearer sync-access");

  EXPECT_EQ(day(user_), "12000,7,12000,10");
  EXPECT_EQ(draft(walk), "12000/true[]");
  EXPECT_EQ(draft(climb), "7/true[]");
  // Steps exactly at the goal count as reached; the floors goal was missed and gets no draft.
  EXPECT_EQ(draft(steps_goal), "null/true[" + std::to_string(steps_bonus) + "]");
  EXPECT_EQ(draft(floors_goal), "none");
  EXPECT_EQ(value<int64_t>("SELECT user_id FROM task_drafts WHERE task_id = $1", walk), user_);
  EXPECT_TRUE(log.contains("Fitbit data synced for user_id=" + std::to_string(user_) + ", date=" +
                           today() + ": steps=12000, floors=7, goalSteps=12000, goalFloors=10"));
  EXPECT_TRUE(log.contains("Fitbit: saved progress draft for task_id=" + std::to_string(walk) +
                           ", value=12000.00"));

  // The next run of the day moves the same rows: the value follows, a missed goal takes the
  // subtask off again but keeps the draft auto-complete.
  replyActivity(9000, 12);
  // Only the activity reply was replaced. The earlier goals reply still answers, which is why the
  // stored goals stay at 12000 and 10 while 9000 steps now miss and 12 floors now reach.
  ASSERT_EQ(sync(user_).status, 200);
  EXPECT_EQ(count("SELECT count(*) FROM fitbit_daily_stats"), 1);
  // Three drafts come from the first run; the fourth is the floors goal, reached for the first
  // time.
  EXPECT_EQ(count("SELECT count(*) FROM task_drafts"), 4);
  EXPECT_EQ(day(user_), "9000,12,12000,10");
  EXPECT_EQ(draft(walk), "9000/true[]");
  EXPECT_EQ(draft(steps_goal), "null/true[]");
  EXPECT_EQ(draft(floors_goal), "null/true[]");

  // The OPTIONS request is answered without a user, while a POST without one is rejected.
  EXPECT_EQ(api_.call("OPTIONS", "/api/integrations/fitbit/sync").status, 200);
  EXPECT_EQ(api_.call("POST", "/api/integrations/fitbit/sync").status, 401);
}

TEST_F(FitbitSyncTest, AMissedGoalTurnsAutoCompleteOffAndClearsTheChosenSubtasks) {
  // One task bound for the count and for its goal: the value stays, the completion is called off.
  const int64_t walk = task(user_, "Walk");
  const int64_t extra = task(user_, "Extra", walk);
  // No goal subtask is bound, and that decides what a miss does: here it switches auto-complete
  // off, whereas with a bound subtask the miss only removes that subtask.
  bind("steps_task_id = " + std::to_string(walk) +
       ", steps_goal_task_id = " + std::to_string(walk));
  // The draft exists before the sync, with value 1 and one chosen subtask, so the run has to
  // overwrite the value and remove the subtask rather than start from an empty draft.
  exec(
      "INSERT INTO task_drafts (task_id, user_id, progression_value, auto_complete) "
      "VALUES ($1, $2, 1, FALSE)",
      walk, user_);
  exec(
      "INSERT INTO task_draft_subtasks (task_draft_id, subtask_id) "
      "SELECT id, $2 FROM task_drafts WHERE task_id = $1",
      walk, extra);
  replyActivity(0, 0);
  replyGoals(8000, 0);

  ASSERT_EQ(sync(user_).status, 200);
  // Each goal falls back on its own: the 8000 steps are kept, while the floors goal of 0 is
  // replaced by the default 10. Zero steps are stored as a real value.
  EXPECT_EQ(day(user_), "0,0,8000,10");
  EXPECT_EQ(draft(walk), "0/false[]");

  replyActivity(8000, 0);
  ASSERT_EQ(sync(user_).status, 200);
  EXPECT_EQ(draft(walk), "8000/true[]");
}

TEST_F(FitbitSyncTest, GoalsThatCannotBeReadFallBackToTheDefaults) {
  const int64_t steps_goal = task(user_, "Steps goal");
  bind("steps_goal_task_id = " + std::to_string(steps_goal));
  // The steps equal the default goal of 10000, so the fallback goal must count as reached and
  // produce a draft.
  replyActivity(10000, 3);
  struct Case {
    const char* name;
    FakeReply goals;
  };
  // The refused reply carries well-formed goals, so the status has to be checked and not just the
  // body. In the fraction case the floors goal of 1 is valid, yet 10 is expected: one unreadable
  // number discards the whole reply.
  const Case cases[] = {
      {"refused", {401, R"({"goals":{"steps":500,"floors":1}})"}},
      {"not JSON", {200, "<html>"}},
      {"zeros", {200, R"({"goals":{"steps":0,"floors":0}})"}},
      {"missing", {200, R"({"goals":null})"}},
      {"a fraction", {200, R"({"goals":{"steps":500.5,"floors":1}})"}},
  };
  for (const Case& c : cases) {
    // Without this, a draft left by the previous case would satisfy the check below.
    exec("DELETE FROM task_drafts");
    fitbit_.replyOnce(kGoalsPath, c.goals);
    ASSERT_EQ(sync(user_).status, 200) << c.name;
    EXPECT_EQ(day(user_), "10000,3,10000,10") << c.name;
    EXPECT_EQ(draft(steps_goal), "null/true[]") << c.name;
  }
}

TEST_F(FitbitSyncTest, AFailedActivityReadStoresNothing) {
  const int64_t walk = task(user_, "Walk");
  bind("steps_task_id = " + std::to_string(walk));
  // Usable goals are on offer, so the later check that they were never requested shows that a
  // failed activity read ends the run first.
  replyGoals(10000, 10);
  struct Case {
    const char* name;
    FakeReply activity;
    std::string error;
  };
  // Fractions and numbers given as text must fail the read rather than be rounded or converted.
  // The last case returns the access token in the error body and expects it masked as <token>.
  const Case cases[] = {
      {"server error",
       {500, "upstream down"},
       "Sync failed: get activity data failed (status 500): upstream down"},
      {"not JSON", {200, "<html>"}, "Sync failed: failed to decode activity data: "},
      {"a fraction",
       {200, R"({"summary":{"steps":1.5}})"},
       "Sync failed: failed to decode activity data: "},
      {"a text",
       {200, R"({"summary":{"floors":"3"}})"},
       "Sync failed: failed to decode activity data: "},
      {"summary of the wrong kind",
       {200, R"({"summary":[1]})"},
       "Sync failed: failed to decode activity data: "},
      {"token echoed",
       {429, "slow down, sync-access"},
       "Sync failed: get activity data failed (status 429): slow down, <token>"},
  };
  for (const Case& c : cases) {
    testing::LogCapture log;
    fitbit_.replyOnce(activityPath(), c.activity);
    platform::http::Response res = sync(user_);
    EXPECT_EQ(res.status, 500) << c.name;
    const std::string error = jsonBody(res)["error"];
    // Only the start is compared, because the decode errors go on with parser text that the test
    // does not pin down.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.name << ": " << error;
    EXPECT_TRUE(log.contains("Fitbit sync error: ")) << c.name;
  }
  EXPECT_EQ(day(user_), "none");
  EXPECT_EQ(draft(walk), "none");
  EXPECT_TRUE(requestsTo(kGoalsPath).empty());

  // Unreachable: no answer at all.
  {
    // Points the sync at a local port nobody listens on, so the connection itself fails. The
    // enclosing block limits the override to this one sync.
    testing::ScopedSetting nowhere(
        api_.app().config.fitbit_api_base_url,
        "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()));
    const std::string error = jsonBody(sync(user_))["error"];
    EXPECT_EQ(error.rfind("Sync failed: failed to get activity data: ", 0), 0u) << error;
  }

  // Never connected.
  platform::http::Response res = sync(other_);
  // The run stops at the token lookup, and the missing integration is reported as a 500 like the
  // other sync failures.
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(jsonBody(res)["error"],
            "Sync failed: failed to get access token: fitbit integration not found");
}

TEST_F(FitbitSyncTest, ABrokenBindingIsLoggedAndTheOthersStillApply) {
  const int64_t gone = task(user_, "Gone");
  const int64_t foreign = task(other_, "Foreign");
  const int64_t steps_goal = task(user_, "Steps goal");
  const int64_t moved = task(user_, "Moved away");  // not a child of the goal task
  const int64_t floors_goal = task(user_, "Floors goal");
  const int64_t floors_bonus = task(user_, "Floors bonus", floors_goal);
  exec("UPDATE tasks SET deleted = TRUE WHERE id = $1", gone);
  // Three bindings are broken in different ways: a deleted task, another user's task, and a
  // subtask outside the goal task. Only the floors goal pair is valid.
  bind("steps_task_id = " + std::to_string(gone) + ", floors_task_id = " + std::to_string(foreign) +
       ", steps_goal_task_id = " + std::to_string(steps_goal) + ", steps_goal_subtask_id = " +
       std::to_string(moved) + ", floors_goal_task_id = " + std::to_string(floors_goal) +
       ", floors_goal_subtask_id = " + std::to_string(floors_bonus));
  replyActivity(15000, 20);
  replyGoals(10000, 10);

  testing::LogCapture log;
  // A broken binding does not fail the request; it shows up in the log only.
  ASSERT_EQ(sync(user_).status, 200);
  EXPECT_TRUE(log.contains("Error saving steps draft: task " + std::to_string(gone) +
                           " not found or not owned by user"));
  EXPECT_TRUE(log.contains("Error saving floors draft: task " + std::to_string(foreign) +
                           " not found or not owned by user"));
  EXPECT_TRUE(log.contains("Error saving steps goal subtask draft: subtask " +
                           std::to_string(moved) + " is not a child of task " +
                           std::to_string(steps_goal)));
  EXPECT_EQ(draft(gone), "none");
  EXPECT_EQ(draft(foreign), "none");
  // The 15000 steps do reach the goal, but the rejected subtask must not leave a bare draft on the
  // goal task.
  EXPECT_EQ(draft(steps_goal), "none");
  EXPECT_EQ(draft(floors_goal), "null/true[" + std::to_string(floors_bonus) + "]");
  EXPECT_EQ(day(user_), "15000,20,10000,10");
}

// Three writers race to create the same draft, and each contributes a different part: the value,
// the subtask and the auto-complete flag. Whatever the order, one row must hold all three, so
// round 3 ends with value 103, true and the bonus subtask. The rounds are repeated because a
// single one may not overlap.
TEST_F(FitbitSyncTest, OverlappingDraftWritesKeepOneDraftPerTask) {
  const int64_t walk = task(user_, "Walk");
  const int64_t bonus = task(user_, "Bonus", walk);
  for (int round = 0; round < 15; ++round) {
    // Each round must start without a draft, since the race to be tested is the one over its
    // creation.
    exec("DELETE FROM task_drafts");
    // Each thread writes its own status, and all are joined before the statuses are read and
    // before round, captured by reference, changes.
    platform::Status a, b, c;
    std::thread t1([&] { a = saveFitbitProgressDraft(api_.app(), user_, walk, 100 + round); });
    std::thread t2([&] { b = saveFitbitSubtaskDraft(api_.app(), user_, walk, bonus, true); });
    std::thread t3([&] { c = setFitbitTaskDraftAutoComplete(api_.app(), user_, walk, true); });
    t1.join();
    t2.join();
    t3.join();
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_TRUE(b) << b.error().message;
    ASSERT_TRUE(c) << c.error().message;
    ASSERT_EQ(count("SELECT count(*) FROM task_drafts"), 1);
    EXPECT_EQ(draft(walk), std::to_string(100 + round) + "/true[" + std::to_string(bonus) + "]");
  }
}

TEST_F(FitbitSyncTest, TheJobSyncsEveryConnectedUserAndSkipsOneThatFails) {
  const int64_t third = api_.createUser("third@example.com");
  const int64_t tokenless = api_.createUser("tokenless@example.com");
  // The first user's token needs a refresh that Fitbit refuses.
  exec("UPDATE fitbit_integrations SET token_expires_at = NOW() WHERE user_id = $1", user_);
  // The token expiry was set to now, so the sync tries a refresh before it reads any activity, and
  // this refusal ends the run for that user.
  fitbit_.reply("/oauth2/token", {401, "invalid refresh"});
  connect(third, "third-access", "third-refresh");
  // A row without tokens is not counted as connected, hence 2 users in the log rather than 3.
  exec("INSERT INTO fitbit_integrations (user_id, fitbit_user_id) VALUES ($1, 'FB4')", tokenless);
  replyActivity(4321, 2);
  replyGoals(5000, 5);

  testing::LogCapture log;
  // The job reports success although one user failed; that failure is only logged.
  platform::Status run = runFitbitSyncForAllUsers(api_.app());
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_TRUE(log.contains("Syncing Fitbit data for 2 users"));
  EXPECT_TRUE(log.contains("Failed to sync Fitbit data for user_id=" + std::to_string(user_) +
                           ": failed to get access token: failed to refresh token: token refresh "
                           "failed (status 401): invalid refresh"));
  EXPECT_EQ(day(user_), "none");
  EXPECT_EQ(day(third), "4321,2,5000,5");
  EXPECT_EQ(day(tokenless), "none");
  auto activity = requestsTo(activityPath());
  // The single request belongs to the third user, so the refused refresh stopped the first user
  // before any activity call.
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_EQ(activity[0].header("Authorization"), "Bearer third-access");
}

// The two real zones are UTC+14 and UTC-11. From 10:00 UTC the first has a later date than UTC,
// and before 11:00 UTC the second has an earlier one, so at any hour at least one case fails if
// the sync uses the UTC date. The unknown zone must fall back to UTC with a warning.
TEST_F(FitbitSyncTest, TheDaySyncedIsTodayInTheConfiguredZone) {
  struct Case {
    const char* zone;
    platform::TimeZone day_zone;
    bool warns;
  };
  // Kiritimati is 14 hours ahead of UTC, so for most of the day its date is not UTC's.
  const Case cases[] = {
      {"Pacific/Kiritimati", platform::loadZone("Pacific/Kiritimati").value(), false},
      {"Pacific/Pago_Pago", platform::loadZone("Pacific/Pago_Pago").value(), false},
      {"Mars/Base", platform::utcZone(), true},
  };
  for (const Case& c : cases) {
    ScopedEnv zone("TIMEZONE", c.zone);
    const std::string local_day = platform::formatDate(platform::now(), c.day_zone);
    replyActivity(111, 1, local_day);
    replyGoals(10000, 10);
    // Drops the recorded requests but not the replies just set, so the count below covers this run
    // alone.
    fitbit_.clear();
    testing::LogCapture log;
    ASSERT_TRUE(runFitbitSyncForAllUsers(api_.app())) << c.zone;
    EXPECT_EQ(requestsTo(activityPath(local_day)).size(), 1u) << c.zone;
    EXPECT_EQ(day(user_, local_day), "111,1,10000,10") << c.zone;
    // Comparing with the flag checks both directions: the warning must appear for the unknown zone
    // and stay away for the real ones.
    EXPECT_EQ(log.contains("Warning: Invalid timezone 'Mars/Base': unknown time zone Mars/Base. "
                           "Using UTC for Fitbit sync."),
              c.warns)
        << c.zone;

    // The manual sync reads the zone the same way.
    fitbit_.clear();
    ASSERT_EQ(sync(user_).status, 200) << c.zone;
    EXPECT_EQ(requestsTo(activityPath(local_day)).size(), 1u) << c.zone;
  }
}

TEST_F(FitbitSyncTest, StatsAnswerTheStoredDayWithDefaultGoals) {
  auto stats = [&](const std::string& query) {
    return api_.callAs(user_, "GET", "/api/integrations/fitbit/stats" + query);
  };
  // Nothing is stored for today yet, so the values are 0 and the goals are the defaults.
  platform::http::Response res = stats("");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(res.body, R"({"date":")" + today() +
                          R"(","floors":{"goal":10,"value":0},"steps":{"goal":10000,"value":0}})"
                          "\n");

  // The null floors must read as 0 and the floors goal of 0 as the default 10, while the steps
  // goal of 9000 is kept. The other user's row for the same date must not leak into the answer.
  exec(
      "INSERT INTO fitbit_daily_stats (user_id, date, steps, floors, goal_steps, goal_floors) "
      "VALUES ($1, '2024-03-05', 8123, NULL, 9000, 0), ($2, '2024-03-05', 1, 1, 1, 1)",
      user_, other_);
  res = stats("?date=2024-03-05");
  EXPECT_EQ(res.body, R"({"date":"2024-03-05","floors":{"goal":10,"value":0},"steps":{"goal":9000,)"
                      R"("value":8123}})"
                      "\n");
  // The database reads the date; the answer repeats the text as given.
  EXPECT_EQ(jsonBody(stats("?date=20240305"))["steps"]["value"], 8123);
  EXPECT_EQ(jsonBody(stats("?date=20240305"))["date"], "20240305");

  res = stats("?date=yesterday-ish");
  EXPECT_EQ(res.status, 500);
  const std::string error = jsonBody(res)["error"];
  EXPECT_EQ(error.rfind("Failed to get stats: ", 0), 0u) << error;
  EXPECT_NE(error.find("date"), std::string::npos) << error;
  // The %00 decodes to a zero byte. If the text were cut there, the rest would be a valid date and
  // the answer 200, so the 500 shows that the whole value is used.
  EXPECT_EQ(stats("?date=2024-03-05%00junk").status, 500);

  {
    ScopedEnv zone("TIMEZONE", "Pacific/Kiritimati");
    // Without a date parameter, the day follows the configured zone, as it does for the sync.
    EXPECT_EQ(
        jsonBody(stats(""))["date"],
        platform::formatDate(platform::now(), platform::loadZone("Pacific/Kiritimati").value()));
  }
  EXPECT_EQ(api_.call("OPTIONS", "/api/integrations/fitbit/stats").status, 200);
  EXPECT_EQ(api_.call("GET", "/api/integrations/fitbit/stats").status, 401);
}

}  // namespace
}  // namespace zentrik::integrations

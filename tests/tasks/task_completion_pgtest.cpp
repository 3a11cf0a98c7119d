/*
 * Tests completing and postponing tasks over HTTP, down to the rows, log lines and chat messages
 * left behind. A typical test builds tasks, rewards and wishes in the database, sends one request,
 * then checks the answer, the stored entries and the task's counters. complete() waits for the
 * background queue, so the echo can be read at once; tests that call as() directly must wait
 * themselves, or use the gap to look at the state in between. Later groups break single steps with
 * triggers, race two requests and follow a wish's policy to tasks of other users.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/worker_pool.h"
#include "tasks/task_completion.h"
#include "tasks/task_completion_fixture.h"
#include "wishlist/reward_policy.h"

namespace zentrik::tasks {
namespace {

using platform::OrderedJson;

TEST_F(TaskCompletionTest, RecordsTheRewardMessageEchoesItAndAnswersTheTaskList) {
  int64_t sport = project("Sport", alice_);
  int64_t health = project("Health", alice_);
  int64_t run = task("Run", alice_, "reward_message = 'Ran $name ${0}', progression_base = 5");
  reward(run, sport, 0, 10, true);
  int64_t stretch = subtask(run, "Stretch", alice_, "reward_message = '$subtaskName $0'");
  reward(stretch, health, 0, 2);
  int64_t plain_sub = subtask(run, "Plain", alice_);  // no template: counted, no line
  int64_t other = task("Other", alice_);
  // The stored draft differs from the request, and the request wins: 10 * 7.5 / 5 = 15, where the
  // draft's 3 would give 6. Both sent subtasks are counted although the draft names only one.
  draft(run, alice_, 3, true, {stretch});

  platform::http::Response res =
      complete(alice_, run,
               R"({"value": 7.5, "children_task_ids": [)" + std::to_string(stretch) + "," +
                   std::to_string(plain_sub) + "]}");
  ASSERT_EQ(res.status, 200) << res.body;
  OrderedJson body = json(res);
  EXPECT_EQ(keys(body), (std::vector<std::string>{"success", "tasks"}));
  EXPECT_EQ(body["success"], true);
  // The one-off task is retired, so only the other task is listed.
  ASSERT_EQ(body["tasks"].size(), 1u);
  EXPECT_EQ(body["tasks"][0]["id"], other);

  std::vector<StoredEntry> stored = entries(alice_);
  ASSERT_EQ(stored.size(), 1u);
  // The stored text and the echo differ: the stored one keeps placeholders, renumbered across the
  // subtask lines, and has no space before the plus; the echo shows project and score in place of
  // them.
  EXPECT_EQ(stored[0].text, "Ran Run ${0}\n+ Stretch ${1}");
  EXPECT_EQ(stored[0].nodes, (std::vector<StoredNode>{{"Sport", 15}, {"Health", 2}}));
  EXPECT_EQ(echoes(), (std::vector<std::string>{"Ran Run *Sport+15*\n + Stretch *Health+2*"}));

  EXPECT_EQ(value("SELECT completed || ' ' || deleted || ' ' || (last_completed_at IS NOT NULL) "
                  "|| ' ' || (next_show_at IS NULL) FROM tasks WHERE id = $1",
                  run),
            "1 true true true");
  EXPECT_EQ(value("SELECT completed FROM tasks WHERE id = $1", stretch), "1");
  EXPECT_EQ(value("SELECT completed FROM tasks WHERE id = $1", plain_sub), "1");
  EXPECT_FALSE(hasDraft(run));
}

TEST_F(TaskCompletionTest, TheTaskListOfTheAnswerIsWrittenExactly) {
  int64_t sport = project("Sport", alice_);
  int64_t quoted = task("Say \"hi\" <now> & \\", alice_,
                        "completed = 3, progression_base = 1.5, reward_policy = 'general', "
                        "reward_message = 'Ran\u2028', group_name = 'Health', "
                        "last_completed_at = '2024-03-10T07:05:09.25Z'");
  reward(quoted, sport, 0, 10);
  int64_t plain = task("Plain", alice_, "group_name = ''");
  const std::string list =
      R"([{"id":)" + std::to_string(quoted) +
      R"(,"name":"Say \"hi\" \u003cnow\u003e \u0026 \\","completed":3,)"
      R"("last_completed_at":"2024-03-10T07:05:09.25Z",)"
      R"("progression_base":1.5,"reward_policy":"general","project_names":["Sport"],)"
      R"("group_name":"Health","subtasks_count":0,"has_progression":true,)"
      R"("auto_complete":false},{"id":)" +
      std::to_string(plain) +
      R"(,"name":"Plain","completed":0,"project_names":[],"subtasks_count":0,)"
      R"("has_progression":false,"auto_complete":false}])";
  // Each route completes a throwaway task that then leaves the list, so both answers must match
  // the same text, closing newline included.
  for (const char* route : {"complete", "complete-and-delete"}) {
    platform::http::Response res = complete(alice_, task("Once", alice_), "{}", route);
    ASSERT_EQ(res.status, 200) << route;
    EXPECT_EQ(res.body, R"({"success":true,"tasks":)" + list + "}\n") << route;
  }
}

TEST_F(TaskCompletionTest, RefusalsAnswerByTheirTextAndOnlyAnOwnedTaskLosesItsDraft) {
  int64_t bobs = task("Bob's", bob_);
  draft(bobs, bob_, 1, false);
  int64_t wish_id = wish("Bike", alice_);
  int64_t gate = task("Gate", alice_);  // a live task keeps the wish locked
  int64_t cond = id(sql("INSERT INTO task_conditions (task_id) VALUES ($1) RETURNING id", gate));
  sql("INSERT INTO wishlist_conditions (wishlist_item_id, task_condition_id, display_order) "
      "VALUES ($1, $2, 0)",
      wish_id, cond);
  int64_t wish_task = task("Buy", alice_, "wishlist_id = " + std::to_string(wish_id));
  draft(wish_task, alice_, std::nullopt, true);
  int64_t based = task("Based", alice_, "progression_base = 10");
  draft(based, alice_, std::nullopt, true);

  struct Case {
    std::string target;
    std::string body;
    int status;
    std::string error;
  };
  const std::string t = "/api/tasks/";
  // An id too large for 32 bits is still a well-formed id and gives 404, while letters give 400. A
  // foreign task and an absent one give the same text, so the answer does not tell them apart.
  for (const Case& c : std::vector<Case>{
           {t + std::to_string(bobs) + "/complete", "{}", 404, "task not found"},
           {t + "999999/complete", "{}", 404, "task not found"},
           {t + "99999999999/complete", "{}", 404, "task not found"},
           {t + "abc/complete", "{}", 400, "Invalid task ID"},
           {t + std::to_string(based) + "/complete", "", 400, "Invalid request body"},
           {t + std::to_string(based) + "/complete", R"({"value": "x"})", 400,
            "Invalid request body"},
           {t + std::to_string(based) + "/complete", R"({"children_task_ids": [1.5]})", 400,
            "Invalid request body"},
           {t + std::to_string(wish_task) + "/complete", "{}", 400,
            "cannot complete task: wishlist item is not unlocked"},
           {t + std::to_string(based) + "/complete-and-delete", "{}", 400,
            "value is required when progression_base is set"},
       }) {
    platform::http::Response res = as(alice_, "POST", c.target, c.body);
    EXPECT_EQ(res.status, c.status) << c.target << " " << c.body << " " << res.body;
    EXPECT_EQ(error(res), c.error) << c.target << " " << c.body;
  }
  // These requests went through as(), so the wait is needed here: an echo still in the queue would
  // otherwise go unnoticed.
  api_.waitIdle();

  EXPECT_TRUE(hasDraft(bobs));
  // A refused completion of alice's own task drops the draft, unlike the end-of-day run, which
  // keeps it for the next try. Bob's draft survives because alice does not own the task.
  EXPECT_FALSE(hasDraft(wish_task));
  EXPECT_FALSE(hasDraft(based));
  EXPECT_EQ(value("SELECT SUM(completed) || ' ' || bool_or(deleted) FROM tasks"), "0 false");
  EXPECT_EQ(count("entries"), 0);
  EXPECT_TRUE(echoes().empty());
}

TEST_F(TaskCompletionTest, ValueZeroCompletesWithZeroProgressionAmounts) {
  int64_t sport = project("Sport", alice_);
  int64_t t = task("Push-ups", alice_, "reward_message = '${0} ${1}', progression_base = 10");
  reward(t, sport, 0, 5, true);
  reward(t, sport, 1, 3, false);
  // Zero is a value, not a missing one, so the base does not cause a refusal: 5 * 0 / 10 = 0, and
  // the fixed reward stays at 3. The zero node is still stored.
  ASSERT_EQ(complete(alice_, t, R"({"value": 0})").status, 200);
  std::vector<StoredEntry> stored = entries(alice_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].nodes, (std::vector<StoredNode>{{"Sport", 0}, {"Sport", 3}}));
}

TEST_F(TaskCompletionTest, BrokenUnlockConditionMentioningRequiredAnswers400) {
  int64_t wish_id = wish("Bike", alice_);
  // A point condition whose shared row is gone has neither project nor required points.
  const int64_t sc = 424242;
  sql("INSERT INTO wishlist_conditions (wishlist_item_id, score_condition_id, display_order) "
      "VALUES ($1, $2, 0)",
      wish_id, sc);
  int64_t t = task("Buy", alice_, "wishlist_id = " + std::to_string(wish_id));
  platform::http::Response res = complete(alice_, t);
  // This failure answers 400 with its bare text, while failures in other steps give 500 behind an
  // "Error executing task:" prefix.
  EXPECT_EQ(res.status, 400) << res.body;
  EXPECT_EQ(error(res),
            "error checking wishlist unlock status: project_id or required_points "
            "missing for score_condition_id=" +
                std::to_string(sc));
}

TEST_F(TaskCompletionTest, RepetitionMovesTheTaskOnOrRetiresIt) {
  // Each case: the columns set on the task, then what completion leaves in
  // (completed, deleted, last completion set, next show set).
  struct Case {
    std::string setup;
    std::string route;
    std::string want;
  };
  // Without a rule the task is retired. With a readable one it stays live and gets a next show
  // time. The complete-and-delete route retires a repeating task too, yet its next show time is
  // still set.
  for (const Case& c : std::vector<Case>{
           {"", "complete", "1 true true false"},
           {"repetition_period = '1 day'", "complete", "1 false true true"},
           {"repetition_date = '3 week'", "complete", "1 false true true"},
           // An unreadable date rule still counts and clears the next show time.
           {"repetition_date = '9 week', next_show_at = NOW()", "complete", "1 false true false"},
           // A zero interval comes back in clock form ("00:00:00"), which is no period at all.
           {"repetition_period = '0 days', next_show_at = NOW()", "complete", "1 false true false"},
           {"repetition_period = '1 day'", "complete-and-delete", "1 true true true"},
       }) {
    // A new task per case, so each count starts at 0 and must end at 1.
    int64_t t = task("T", alice_, c.setup.empty() ? "" : c.setup);
    platform::http::Response res = complete(alice_, t, "{}", c.route);
    EXPECT_EQ(res.status, 200) << c.setup << " " << res.body;
    EXPECT_EQ(value("SELECT completed || ' ' || deleted || ' ' || (last_completed_at IS NOT "
                    "NULL) || ' ' || (next_show_at IS NOT NULL) FROM tasks WHERE id = $1",
                    t),
              c.want)
        << c.setup << " via " << c.route;
  }
}

// Periods count from the start of the day, not from the moment of completion: a daily task done at
// 15:30 shows again at the next 00:00, and a weekly one seven days after today's midnight.
TEST_F(TaskCompletionTest, NextShowTimesFollowTheRulesFromTodaysMidnight) {
  int64_t daily = task("Daily", alice_, "repetition_period = '1 day'");
  int64_t weekly = task("Weekly", alice_, "repetition_period = '7 days'");
  ASSERT_EQ(complete(alice_, daily).status, 200);
  ASSERT_EQ(complete(alice_, weekly).status, 200);
  // The session runs in UTC, like TIMEZONE's default.
  EXPECT_EQ(value("SELECT next_show_at = date_trunc('day', NOW()) + interval '1 day' FROM tasks "
                  "WHERE id = $1",
                  daily),
            "t");
  EXPECT_EQ(value("SELECT next_show_at = date_trunc('day', NOW()) + interval '7 days' FROM tasks "
                  "WHERE id = $1",
                  weekly),
            "t");
}

TEST_F(TaskCompletionTest, OnlyLiveSubtasksOfTheTaskAreLinedAndCounted) {
  int64_t sport = project("Sport", alice_);
  int64_t parent = task("Parent", alice_);
  int64_t other_parent = task("Other parent", alice_);
  int64_t foreign_sub = subtask(other_parent, "Foreign", alice_, "reward_message = 'F ${0}'");
  reward(foreign_sub, sport, 0, 1);
  int64_t deleted_sub =
      subtask(parent, "Gone", alice_, "reward_message = 'G ${0}', deleted = TRUE");
  reward(deleted_sub, sport, 0, 1);
  int64_t bobs = task("Bob's", bob_, "reward_message = 'B ${0}'");
  int64_t live_sub = subtask(parent, "Live", alice_, "reward_message = 'L'");

  // Of the four ids one belongs to another parent, one is deleted and one is bob's top-level task;
  // just the live subtask of this parent may count.
  std::string ids = std::to_string(foreign_sub) + "," + std::to_string(deleted_sub) + "," +
                    std::to_string(bobs) + "," + std::to_string(live_sub);
  ASSERT_EQ(complete(alice_, parent, R"({"children_task_ids": [)" + ids + "]}").status, 200);

  // The parent has no template, so its name forms the first line. The templates of the three
  // dropped ids would add F, G or B lines if they were taken.
  EXPECT_EQ(echoes(), (std::vector<std::string>{"Parent\n + L"}));
  EXPECT_EQ(count("entries"), 0);  // no line names a reward
  for (int64_t untouched : {foreign_sub, deleted_sub, bobs}) {
    EXPECT_EQ(value("SELECT completed FROM tasks WHERE id = $1", untouched), "0") << untouched;
  }
  EXPECT_EQ(value("SELECT completed FROM tasks WHERE id = $1", live_sub), "1");
}

TEST_F(TaskCompletionTest, ASubtaskCompletedByItsOwnIdUsesItsOwnTemplateAndIsRetired) {
  int64_t sport = project("Sport", alice_);
  int64_t parent = task("Parent", alice_);
  int64_t sub = subtask(parent, "Sub", alice_, "reward_message = '$name done ${0}'");
  reward(sub, sport, 0, 4);
  ASSERT_EQ(complete(alice_, sub).status, 200);
  // $name is the subtask's own name here, not the parent's, because the subtask is completed as a
  // task in its own right.
  EXPECT_EQ(echoes(), (std::vector<std::string>{"Sub done *Sport+4*"}));
  EXPECT_EQ(value("SELECT deleted FROM tasks WHERE id = $1", sub), "t");
  EXPECT_EQ(value("SELECT deleted FROM tasks WHERE id = $1", parent), "f");
}

TEST_F(TaskCompletionTest, CompletingAOneOffTaskTwiceAnswers404TheSecondTime) {
  int64_t sport = project("Sport", alice_);
  int64_t t = task("Once", alice_, "reward_message = '${0}'");
  reward(t, sport, 0, 1);
  EXPECT_EQ(complete(alice_, t).status, 200);
  // The first call marked the task deleted, so the second finds no live task; the one entry below
  // shows no points were added.
  platform::http::Response again = complete(alice_, t);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(error(again), "task not found");
  EXPECT_EQ(entries(alice_).size(), 1u);
}

// Two completions of a one-off task at the same moment: only one may count and record points.
TEST_F(TaskCompletionTest, RacingCompletionsOfAOneOffTaskRecordItsPointsOnce) {
  int64_t sport = project("Sport", alice_);
  // How far the two requests overlap is up to the scheduler, so several rounds are run, each with
  // its own task.
  for (int round = 0; round < 5; ++round) {
    int64_t t = task("Race", alice_, "reward_message = '${0}'");
    reward(t, sport, 0, 1);
    // Atomic because both threads may raise a counter at the same time; the checks are left until
    // after the join.
    std::atomic<int> ok{0};
    std::atomic<int> not_found{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&] {
        platform::http::Response res =
            as(alice_, "POST", "/api/tasks/" + std::to_string(t) + "/complete", "{}");
        if (res.status == 200) ++ok;
        if (res.status == 404) ++not_found;
      });
    }
    for (std::thread& th : threads) th.join();
    api_.waitIdle();
    EXPECT_EQ(ok.load(), 1);
    // The loser must see the retired task as missing: neither a second 200 nor a server error is
    // accepted.
    EXPECT_EQ(not_found.load(), 1);
    EXPECT_EQ(value("SELECT completed FROM tasks WHERE id = $1", t), "1");
  }
  // One entry per round: five completions recorded out of ten requests.
  EXPECT_EQ(entries(alice_).size(), 5u);
}

// A completion reported as failed records nothing, so a retry cannot record the points twice.
TEST_F(TaskCompletionTest, AFailedTaskUpdateRecordsNoPoints) {
  int64_t sport = project("Sport", alice_);
  int64_t t = task("Run", alice_, "reward_message = '${0}'");
  reward(t, sport, 0, 5);
  sql("CREATE FUNCTION refuse_update() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE "
      "EXCEPTION 'update refused'; END $$");
  // Created after the rows are in place; from here on every update of a task row fails, including
  // the one that counts the completion.
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON tasks FOR EACH ROW EXECUTE FUNCTION "
      "refuse_update()");
  testing::LogCapture log;
  platform::http::Response res = complete(alice_, t);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(error(res), "Error executing task: error updating task completion: update refused");
  EXPECT_TRUE(log.contains("Error updating task completion: update refused"));
  EXPECT_EQ(count("entries"), 0);
  EXPECT_TRUE(echoes().empty());
}

// The points are stored before the answer leaves; only the echo is left to the background.
TEST_F(TaskCompletionTest, ThePointsAreStoredBeforeTheAnswerAndEchoedAfterIt) {
  int64_t sport = project("Sport", alice_);
  int64_t t = task("Run", alice_, "reward_message = '${0}'");
  reward(t, sport, 0, 5);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  platform::WorkerPool& background = *api_.app().background;
  // One waiting job per thread occupies the whole pool, so anything the request posts stays
  // queued. The shared future is copied into each job and a single set_value frees them all.
  for (size_t i = 0; i < background.threadCount(); ++i) {
    background.post([released] { released.wait(); });
  }
  // Called through as(), because complete() waits for the pool to go idle and would never return
  // while the workers are held.
  platform::http::Response res =
      as(alice_, "POST", "/api/tasks/" + std::to_string(t) + "/complete", "{}");
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(entries(alice_).size(), 1u);
  EXPECT_TRUE(echoes().empty());
  // An entry stored and no echo yet proves the order; once the workers are free, the queued
  // message goes out.
  release.set_value();
  api_.waitIdle();
  EXPECT_EQ(echoes(), (std::vector<std::string>{"*Sport+5*"}));
}

// A wish task of alice's with points, a chosen subtask and a draft, beside bob's task of the
// same wish under the "general" policy; a trigger named "refused" makes one step fail.
class CompletionFaultTest : public TaskCompletionTest {
 protected:
  void SetUp() override {
    TaskCompletionTest::SetUp();
    // TG_ARGV[0] is the text given in CREATE TRIGGER, so one function serves every case and each
    // names its own error.
    sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
        "'%', TG_ARGV[0]; END $$");
    sport_ = project("Sport", alice_);
  }

  struct Scene {
    int64_t wish = 0;
    int64_t task = 0;
    int64_t sub = 0;
    int64_t bobs = 0;
  };

  // Sets the scene, completes the task with the trigger `trigger` on `table` in place, and
  // answers with the ids the texts name filled in for <wish>, <task> and <bobs>.
  platform::http::Response completeWith(const std::string& trigger, const std::string& table,
                                        Scene& scene) {
    // Every call builds a new wish with new tasks, so the cases in a loop do not see each other's
    // counts.
    scene.wish = wish("Trip", alice_);
    const std::string link = "wishlist_id = " + std::to_string(scene.wish);
    scene.task = task("Go", alice_, "reward_message = '${0}', " + link);
    reward(scene.task, sport_, 0, 5);
    scene.sub = subtask(scene.task, "Pack", alice_);
    scene.bobs = task("Bob's", bob_, link + ", reward_policy = 'general'");
    draft(scene.task, alice_, std::nullopt, false, {scene.sub});

    // Installed after the scene and removed right after the request, so a failure can only come
    // from the completion itself, and the trigger name is free for the next case.
    sql(trigger);
    platform::http::Response res = complete(
        alice_, scene.task, R"({"children_task_ids": [)" + std::to_string(scene.sub) + "]}");
    sql("DROP TRIGGER refused ON " + table);
    return res;
  }

  // Ids are known only once the scene exists, so expected texts carry marks to be filled in
  // afterwards: with bob's task at id 7, his mark turns into 7. One occurrence of each mark is
  // replaced; a text without marks is returned as it is.
  static std::string fill(std::string text, const Scene& scene) {
    for (const auto& [name, id] : {std::pair<std::string, int64_t>{"<wish>", scene.wish},
                                   {"<task>", scene.task},
                                   {"<bobs>", scene.bobs}}) {
      if (size_t at = text.find(name); at != std::string::npos) {
        text.replace(at, name.size(), std::to_string(id));
      }
    }
    return text;
  }

  // "<completed> <deleted>" of the task, its subtask and bob's task, in that order.
  std::string taskStates(const Scene& scene) {
    // Ordering by id gives creation order: task, subtask, bob's. A completion with no failing step
    // reads 1 true,1 false,1 false, bob's count coming from the general policy.
    return value(
        "SELECT string_agg(completed || ' ' || deleted, ',' ORDER BY id) FROM tasks WHERE id IN "
        "($1, $2, $3)",
        scene.task, scene.sub, scene.bobs);
  }

  int64_t sport_ = 0;
};

// Whatever step of a completion fails, nothing of it stays: no points, no count, the draft
// where it was, the wish and the other tasks of the wish untouched.
TEST_F(CompletionFaultTest, AFailureAnywhereInTheCompletionKeepsNothingOfIt) {
  struct Case {
    std::string trigger;
    std::string table;
    std::string error;  // the answer's text
  };
  // The failures hit three depths: while points are written, while the wish is completed, and at
  // commit. The deferred constraint trigger fires only at commit, when the statements before it
  // have succeeded, so it also shows that no echo is sent earlier.
  for (const Case& c : std::vector<Case>{
           {"CREATE TRIGGER refused BEFORE INSERT ON nodes FOR EACH ROW EXECUTE FUNCTION "
            "refuse('journal unavailable')",
            "nodes",
            "Error executing task: error inserting data: failed to insert node for project "
            "Sport: journal unavailable"},
           {"CREATE TRIGGER refused BEFORE UPDATE ON wishlist_items FOR EACH ROW EXECUTE "
            "FUNCTION refuse('wish unavailable')",
            "wishlist_items",
            "Error executing task: error completing wishlist item <wish>: wish unavailable"},
           {"CREATE CONSTRAINT TRIGGER refused AFTER INSERT ON entries DEFERRABLE INITIALLY "
            "DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse('commit refused')",
            "entries", "Error executing task: error committing task completion: commit refused"},
       }) {
    Scene scene;
    platform::http::Response res = completeWith(c.trigger, c.table, scene);
    EXPECT_EQ(res.status, 500) << c.table << " " << res.body;
    EXPECT_EQ(error(res), fill(c.error, scene));
    EXPECT_EQ(taskStates(scene), "0 false,0 false,0 false") << c.table;
    // A server-side failure keeps the draft, unlike the refusals with 400, which drop it.
    EXPECT_TRUE(hasDraft(scene.task)) << c.table;
    EXPECT_EQ(value("SELECT completed FROM wishlist_items WHERE id = $1", scene.wish), "f");
    EXPECT_EQ(count("entries"), 0) << c.table;
    EXPECT_TRUE(echoes().empty()) << c.table;
  }
}

// The draft removal, the subtask count and the reward policy only log their failures: the
// completion still counts, with its points, and only the failed step is undone.
TEST_F(CompletionFaultTest, AStepThatOnlyLogsItsFailureLeavesTheRestOfTheCompletion) {
  struct Case {
    std::string trigger;
    std::string table;
    std::string log;
    std::string states;
    bool draft_kept;
  };
  // The WHEN clauses aim the trigger at one step: subtasks have a parent id, and only the policy
  // touches bob's task. In the states string the failed step alone stays at 0; when the draft
  // removal fails, all three counts move and the draft remains.
  for (const Case& c : std::vector<Case>{
           {"CREATE TRIGGER refused BEFORE DELETE ON task_drafts FOR EACH ROW EXECUTE FUNCTION "
            "refuse('drafts locked')",
            "task_drafts", "Error deleting draft for task <task>: drafts locked",
            "1 true,1 false,1 false", true},
           {"CREATE TRIGGER refused BEFORE UPDATE ON tasks FOR EACH ROW WHEN "
            "(OLD.parent_task_id IS NOT NULL) EXECUTE FUNCTION refuse('subtasks locked')",
            "tasks", "Error updating subtasks completion: subtasks locked",
            "1 true,0 false,1 false", false},
           {"CREATE TRIGGER refused BEFORE UPDATE ON tasks FOR EACH ROW WHEN (OLD.name = "
            "'Bob''s') EXECUTE FUNCTION refuse('policy locked')",
            "tasks", "Error completing task <bobs>: policy locked", "1 true,1 false,0 false",
            false},
       }) {
    // Successful cases leave their entries in the database, so each is measured against the count
    // before it.
    const int64_t entries_before = count("entries");
    Scene scene;
    testing::LogCapture log;
    platform::http::Response res = completeWith(c.trigger, c.table, scene);
    const std::string want = fill(c.log, scene);
    EXPECT_EQ(res.status, 200) << c.table << " " << res.body;
    EXPECT_TRUE(log.contains(want)) << want;
    EXPECT_EQ(taskStates(scene), c.states) << want;
    EXPECT_EQ(hasDraft(scene.task), c.draft_kept) << want;
    EXPECT_EQ(value("SELECT completed FROM wishlist_items WHERE id = $1", scene.wish), "t");
    EXPECT_EQ(count("entries"), entries_before + 1) << want;
  }
}

// Completions of two tasks of one wish, each reaching the other's task through the policy,
// queue behind each other instead of deadlocking.
TEST_F(TaskCompletionTest, CompletionsOfTwoTasksOfOneWishAtOnceBothCount) {
  for (int round = 0; round < 5; ++round) {
    int64_t wish_id = wish("Trip", alice_);
    // The zero period keeps both tasks live after completion, so each remains there for the
    // other's policy to count.
    const std::string linked = "wishlist_id = " + std::to_string(wish_id) +
                               ", reward_policy = 'general', repetition_period = '0 days'";
    const std::vector<std::pair<int64_t, int64_t>> owned = {{alice_, task("A", alice_, linked)},
                                                            {bob_, task("B", bob_, linked)}};
    // Sized up front, so each thread writes to its own element and needs no lock; i is captured by
    // value because the loop moves on.
    std::vector<int> statuses(owned.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < owned.size(); ++i) {
      threads.emplace_back([&, i] {
        statuses[i] = as(owned[i].first, "POST",
                         "/api/tasks/" + std::to_string(owned[i].second) + "/complete", "{}")
                          .status;
      });
    }
    for (std::thread& th : threads) th.join();
    api_.waitIdle();
    EXPECT_EQ(statuses, (std::vector<int>{200, 200})) << "round " << round;
    // Each counts its own completion and the other's policy.
    for (const auto& [owner, t] : owned) {
      // 1 for the own completion and 1 from the other request's general policy. A lost update
      // would leave 1, a deadlock a failed status above.
      EXPECT_EQ(value("SELECT completed FROM tasks WHERE id = $1", t), "2") << "round " << round;
    }
  }
}

TEST_F(TaskCompletionTest, TaskWithoutTemplateRecordsNothingButIsEchoed) {
  int64_t sport = project("Sport", alice_);
  int64_t t = task("Read", alice_);
  reward(t, sport, 0, 5);
  ASSERT_EQ(complete(alice_, t).status, 200);
  // The configured reward is not enough: points are stored only through a placeholder in a
  // template. The echo falls back to the task's name.
  EXPECT_EQ(count("entries"), 0);
  EXPECT_EQ(echoes(), (std::vector<std::string>{"Read"}));
}

// Links one wish of alice's to tasks of several owners, so that completing one of them shows what
// the policy does to the rest.
class WishPolicyTest : public TaskCompletionTest {
 protected:
  void SetUp() override {
    TaskCompletionTest::SetUp();
    carol_ = api_.createUser("carol@example.com");
    dave_ = api_.createUser("dave@example.com");
    wish_ = wish("Trip", alice_);
  }
  int64_t linked(const std::string& name, int64_t owner, const std::string& policy) {
    std::string extra = "wishlist_id = " + std::to_string(wish_);
    // An empty policy leaves the column unset, which is how the NULL case is made.
    if (!policy.empty()) extra += ", reward_policy = '" + policy + "'";
    return task(name, owner, extra);
  }
  std::string state(int64_t t) {
    return value(
        "SELECT completed || ' ' || deleted || ' ' || (last_completed_at IS NOT NULL) "
        "FROM tasks WHERE id = $1",
        t);
  }
  int64_t carol_ = 0;
  int64_t dave_ = 0;
  int64_t wish_ = 0;
};

TEST_F(WishPolicyTest, CompletingAWishTaskCompletesTheWishAndAppliesItsPolicy) {
  int64_t mine = linked("Mine", alice_, "personal");
  int64_t personal = linked("Bob's", bob_, "");  // NULL counts as personal
  int64_t general = linked("Carol's", carol_, "general");
  int64_t odd = linked("Dave's", dave_, "General");  // compared exactly: no effect
  testing::LogCapture log;
  ASSERT_EQ(complete(alice_, mine).status, 200);

  EXPECT_EQ(value("SELECT completed FROM wishlist_items WHERE id = $1", wish_), "t");
  // Personal: the task is removed without being counted. General: it is counted and stays live,
  // with no repetition rule of its own needed. The unknown spelling changes nothing.
  EXPECT_EQ(state(personal), "0 true false");
  EXPECT_EQ(state(general), "1 false true");
  EXPECT_EQ(state(odd), "0 false false");
  EXPECT_TRUE(log.contains("Wishlist item " + std::to_string(wish_) +
                           " completed automatically after task " + std::to_string(mine) +
                           " completion"));
  EXPECT_TRUE(log.contains("Task " + std::to_string(personal) + " deleted because wishlist item " +
                           std::to_string(wish_) +
                           " was completed by another user (personal policy)"));
  EXPECT_TRUE(log.contains("Task " + std::to_string(general) +
                           " completed automatically after wishlist item " + std::to_string(wish_) +
                           " completion (general policy)"));
}

TEST_F(WishPolicyTest, AnAlreadyCompletedWishAppliesThePolicyAgain) {
  sql("UPDATE wishlist_items SET completed = TRUE WHERE id = $1", wish_);
  // A wish task repeats by the zero period it is stored with, so it stays live.
  int64_t mine = linked("Mine", alice_, "general");
  sql("UPDATE tasks SET repetition_period = '0 days' WHERE id = $1", mine);
  int64_t general = linked("Carol's", carol_, "general");
  ASSERT_EQ(complete(alice_, mine).status, 200);
  ASSERT_EQ(complete(alice_, mine).status, 200);
  // Two completions by alice raise carol's count twice, although the wish was already done before
  // the first.
  EXPECT_EQ(state(general), "2 false true");
  EXPECT_EQ(state(mine), "2 false true");
}

TEST_F(WishPolicyTest, TheHandCompletionOfAWishSparesTheGivenTaskOnly) {
  int64_t spared = linked("Spared", alice_, "personal");
  int64_t other = linked("Bob's", bob_, "personal");
  wishlist::processWishlistRewardPolicy(api_.app(), wish_, spared);
  EXPECT_EQ(state(spared), "0 false false");
  EXPECT_EQ(state(other), "0 true false");
  int64_t next = linked("Carol's", carol_, "general");
  // 0 matches no task here, so nobody is spared and the task left alone before is now removed.
  // Carol's was created after the first call, so its count is 1, not 2.
  wishlist::processWishlistRewardPolicy(api_.app(), wish_, 0);
  EXPECT_EQ(state(spared), "0 true false");
  EXPECT_EQ(state(next), "1 false true");
}

TEST_F(TaskCompletionTest, PostponeSetsOrClearsOnlyTheNextShowTime) {
  int64_t t = task("Later", alice_, "completed = 2");
  draft(t, alice_, 1, true);
  struct Case {
    std::string body;
    int status;
    std::string want;  // next_show_at in UTC, or the error text
  };
  // Order matters: a case that expects null follows one that set a time, so it shows the column
  // being cleared. 09:00 at +03:00 is stored as 06:00 UTC, and a date without a time is refused.
  for (const Case& c : std::vector<Case>{
           {R"({"next_show_at": "2025-03-14T09:00:00+03:00"})", 200, "2025-03-14 06:00:00+00"},
           {R"({"next_show_at": ""})", 200, "<null>"},
           {R"({"next_show_at": "2025-03-14T09:00:00.5Z"})", 200, "2025-03-14 09:00:00.5+00"},
           {R"({"next_show_at": null})", 200, "<null>"},
           {R"({"next_show_at": "2025-03-14T09:00:00Z"})", 200, "2025-03-14 09:00:00+00"},
           {"{}", 200, "<null>"},
           {R"({"next_show_at": "2025-03-14"})", 400, "Invalid date format. Use RFC3339 format"},
           {R"({"next_show_at": 5})", 400, "Invalid request body"},
           {"", 400, "Invalid request body"},
       }) {
    platform::http::Response res =
        as(alice_, "POST", "/api/tasks/" + std::to_string(t) + "/postpone", c.body);
    EXPECT_EQ(res.status, c.status) << c.body << " " << res.body;
    if (c.status == 200) {
      EXPECT_EQ(json(res),
                OrderedJson::parse(R"({"message":"Task postponed successfully","success":true})"));
      EXPECT_EQ(value("SELECT next_show_at FROM tasks WHERE id = $1", t), c.want) << c.body;
    } else {
      EXPECT_EQ(error(res), c.want) << c.body;
    }
  }
  // The start value 2 is unchanged and no completion time appears: postponing is not counted as a
  // completion, and the draft is kept.
  EXPECT_EQ(value("SELECT completed || ' ' || (last_completed_at IS NULL) FROM tasks WHERE id = "
                  "$1",
                  t),
            "2 true");
  EXPECT_TRUE(hasDraft(t));
}

TEST_F(TaskCompletionTest, PostponeReadsTheBodyBeforeLookingAtTheTask) {
  int64_t bobs = task("Bob's", bob_);
  int64_t gone = task("Gone", alice_, "deleted = TRUE");
  const std::string good = R"({"next_show_at": "2025-03-14T09:00:00Z"})";
  auto postpone = [&](int64_t t, const std::string& body) {
    return as(alice_, "POST", "/api/tasks/" + std::to_string(t) + "/postpone", body);
  };
  // Bob's task with a broken body gives 400, not 404, so the body is read first here; the draft
  // routes work the other way round.
  EXPECT_EQ(postpone(bobs, "[").status, 400);
  EXPECT_EQ(error(postpone(bobs, good)), "Task not found");
  EXPECT_EQ(postpone(gone, good).status, 404);
  // The well-formed request for bob's task must not have written anything.
  EXPECT_EQ(value("SELECT next_show_at IS NULL FROM tasks WHERE id = $1", bobs), "t");
}

}  // namespace
}  // namespace zentrik::tasks

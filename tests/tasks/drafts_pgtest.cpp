/*
 * Tests saving drafts over HTTP and the nightly run that completes the ones flagged auto-complete.
 * The route tests put a draft in a known state, send a body through save() and read the rows back
 * as one string from draftState(). The run tests call runEndOfDayTasks directly, wait for
 * background work, then compare stored entries, task counters, remaining drafts and log lines.
 * Failures are provoked with database triggers that raise an exception, which shows what a rolled
 * back transaction leaves behind.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tasks/jobs.h"
#include "tasks/task_completion_fixture.h"

namespace zentrik::tasks {
namespace {

using platform::OrderedJson;

class DraftRoutesTest : public TaskCompletionTest {
 protected:
  // "<value> <auto_complete> [<chosen subtasks by id>]" of the task's draft.
  std::string draftState(int64_t t) {
    // COALESCE keeps a missing value or an empty list from turning the whole concatenation into
    // NULL. Inside || a boolean reads true or false, whereas one selected by itself reads t or f,
    // as in other checks here.
    return value(
        "SELECT COALESCE(progression_value::text, 'null') || ' ' || auto_complete || ' [' || "
        "COALESCE((SELECT string_agg(subtask_id::text, ',' ORDER BY subtask_id) FROM "
        "task_draft_subtasks WHERE task_draft_id = d.id), '') || ']' FROM task_drafts d WHERE "
        "task_id = $1",
        t);
  }

  // Sends the same body either to the draft route (PUT) or to the end-of-day route (POST), always
  // as alice, so one table of cases can cover both.
  platform::http::Response save(int64_t t, const std::string& body, bool end_of_day = false) {
    const std::string base = "/api/tasks/" + std::to_string(t);
    return end_of_day ? as(alice_, "POST", base + "/complete-at-end-of-day", body)
                      : as(alice_, "PUT", base + "/draft", body);
  }
};

TEST_F(DraftRoutesTest, SavesFollowTheValueAndFlagRules) {
  struct Case {
    std::string name;
    std::optional<double> base;          // the task's progression base
    std::optional<double> stored_value;  // an existing draft's value...
    std::optional<bool> stored_auto;     // ...and flag (nullopt: no draft yet)
    std::string body;
    bool end_of_day;
    std::string want;
  };
  // Rules the cases pin down: a sent value beats the task's base; the base steps in when the flag
  // is sent as true, or at end of day, without a value or a clear; the end-of-day route ends with
  // the flag on and forgets the old value. When both value and clear arrive, a new draft takes the
  // value (4) while an existing one is cleared (null).
  for (const Case& c : std::vector<Case>{
           {"auto on a new draft takes the base",
            10,
            {},
            {},
            R"({"auto_complete": true})",
            false,
            "10 true []"},
           {"auto on a new draft without base",
            {},
            {},
            {},
            R"({"auto_complete": true})",
            false,
            "null true []"},
           {"auto off keeps the value",
            {},
            3,
            true,
            R"({"auto_complete": false})",
            false,
            "3 false []"},
           {"a value changes only the value",
            {},
            3,
            true,
            R"({"progression_value": 5})",
            false,
            "5 true []"},
           {"clear removes the value, keeps the flag",
            {},
            3,
            true,
            R"({"clear_progression_value": true})",
            false,
            "null true []"},
           {"clear with a flag",
            {},
            3,
            false,
            R"({"clear_progression_value": true, "auto_complete": true})",
            false,
            "null true []"},
           {"auto on an existing draft takes the base", 10, 3, false, R"({"auto_complete": true})",
            false, "10 true []"},
           {"a sent value beats the base", 10, 3, false,
            R"({"auto_complete": true, "progression_value": 2})", false, "2 true []"},
           {"empty object changes nothing", {}, 3, true, "{}", false, "3 true []"},
           {"empty object makes an empty draft", {}, {}, {}, "{}", false, "null false []"},
           {"null counts as missing",
            {},
            3,
            true,
            R"({"progression_value": null, "auto_complete": null})",
            false,
            "3 true []"},
           {"value and clear on a new draft",
            {},
            {},
            {},
            R"({"progression_value": 4, "clear_progression_value": true})",
            false,
            "4 false []"},
           {"value and clear on an existing draft",
            {},
            3,
            false,
            R"({"progression_value": 4, "clear_progression_value": true})",
            false,
            "null false []"},
           {"end of day drops an earlier value", {}, 3, false, "{}", true, "null true []"},
           {"end of day takes the base", 10, 3, false, "{}", true, "10 true []"},
           {"end of day forces the flag",
            {},
            {},
            {},
            R"({"auto_complete": false})",
            true,
            "null true []"},
           {"end of day with a value",
            10,
            {},
            {},
            R"({"progression_value": 7})",
            true,
            "7 true []"},
           {"end of day clear", 10, 3, false, R"({"clear_progression_value": true})", true,
            "null true []"},
       }) {
    int64_t t = task("T", alice_);
    if (c.base) sql("UPDATE tasks SET progression_base = $1 WHERE id = $2", *c.base, t);
    // The flag decides whether a draft exists beforehand; a stored value without a flag would be
    // ignored.
    if (c.stored_auto) draft(t, alice_, c.stored_value, *c.stored_auto);
    platform::http::Response res = save(t, c.body, c.end_of_day);
    ASSERT_EQ(res.status, 200) << c.name << ": " << res.body;
    EXPECT_EQ(json(res),
              (OrderedJson{{"message", c.end_of_day ? "Task will be completed at end of day"
                                                    : "Draft saved successfully"},
                           {"success", true}}))
        << c.name;
    EXPECT_EQ(draftState(t), c.want) << c.name;
    EXPECT_EQ(value("SELECT user_id FROM task_drafts WHERE task_id = $1", t),
              std::to_string(alice_))
        << c.name;
  }
}

TEST_F(DraftRoutesTest, AnUntouchedDraftKeepsItsUpdateTimeAndAChangedOneMovesIt) {
  int64_t t = task("T", alice_);
  int64_t d = draft(t, alice_, 3, true);
  // A date far in the past makes any rewrite of the time visible. The empty list below matches the
  // draft's empty selection, so it counts as no change.
  sql("UPDATE task_drafts SET updated_at = '2020-01-01T00:00:00Z' WHERE id = $1", d);
  ASSERT_EQ(save(t, R"({"children_task_ids": []})").status, 200);
  EXPECT_EQ(value("SELECT updated_at = '2020-01-01T00:00:00Z' FROM task_drafts WHERE id = $1", d),
            "t");
  ASSERT_EQ(save(t, R"({"progression_value": 1})").status, 200);
  EXPECT_EQ(
      value("SELECT updated_at > NOW() - interval '1 minute' FROM task_drafts WHERE id = $1", d),
      "t");
}

TEST_F(DraftRoutesTest, ChosenSubtasksAreReplacedByLiveSubtasksOfTheTaskOnly) {
  int64_t t = task("Parent", alice_);
  int64_t a = subtask(t, "A", alice_);
  int64_t b = subtask(t, "B", alice_);
  int64_t gone = subtask(t, "Gone", alice_, "deleted = TRUE");
  int64_t other = subtask(task("Other", alice_), "Other's", alice_);
  draft(t, alice_, std::nullopt, false, {a});

  auto ids = [](std::vector<int64_t> v) {
    std::string out = R"({"children_task_ids": [)";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
    return out + "]}";
  };
  // b is sent twice, gone is deleted, other belongs to another parent and 0 names no task, so only
  // one row for b is left; a, chosen before, is replaced.
  ASSERT_EQ(save(t, ids({b, b, gone, other, 0})).status, 200);
  EXPECT_EQ(draftState(t), "null false [" + std::to_string(b) + "]");
  ASSERT_EQ(save(t, R"({"auto_complete": true})").status, 200);  // absent list: kept
  EXPECT_EQ(draftState(t), "null true [" + std::to_string(b) + "]");
  // A list with no usable id still counts as sent: it empties the selection, whereas a missing
  // list keeps it.
  ASSERT_EQ(save(t, ids({other})).status, 200);
  EXPECT_EQ(draftState(t), "null true []");
  // The ids rise in creation order, so a before b matches the ascending order draftState reports.
  ASSERT_EQ(save(t, ids({a, b}), /*end_of_day=*/true).status, 200);
  EXPECT_EQ(draftState(t), "null true [" + std::to_string(a) + "," + std::to_string(b) + "]");
  ASSERT_EQ(save(t, R"({"children_task_ids": []})").status, 200);
  EXPECT_EQ(draftState(t), "null true []");
}

TEST_F(DraftRoutesTest, ForeignOrDeletedTasksAnswer404BeforeTheBodyIsRead) {
  int64_t bobs = task("Bob's", bob_);
  int64_t gone = task("Gone", alice_, "deleted = TRUE");
  int64_t mine = task("Mine", alice_);
  for (bool end_of_day : {false, true}) {
    for (int64_t t : {bobs, gone, int64_t{999999}}) {
      // The body is not valid JSON, so a 404 here shows the task was looked up first; the same
      // body on alice's own task gives the body error below.
      platform::http::Response res = save(t, "[not json", end_of_day);
      EXPECT_EQ(res.status, 404) << t;
      EXPECT_EQ(error(res), "Task not found");
    }
    EXPECT_EQ(error(save(mine, "[not json", end_of_day)), "Invalid request body");
    EXPECT_EQ(error(save(mine, R"({"auto_complete": "yes"})", end_of_day)), "Invalid request body");
    EXPECT_EQ(error(save(mine, "", end_of_day)), "Invalid request body");
  }
  EXPECT_EQ(error(as(alice_, "PUT", "/api/tasks/x/draft", "{}")), "Invalid task ID");
  // None of the refused requests may leave a row behind, not even those for alice's own live task.
  EXPECT_EQ(count("task_drafts"), 0);
}

TEST_F(DraftRoutesTest, AFailureInsideTheTransactionSavesNothing) {
  int64_t t = task("T", alice_);
  int64_t a = subtask(t, "A", alice_);
  draft(t, alice_, 3, false);
  // The trigger fails the insert of the chosen subtask, so the save breaks partway through its
  // writes.
  sql("CREATE FUNCTION refuse_insert() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE "
      "EXCEPTION 'no subtasks today'; END $$");
  sql("CREATE TRIGGER refuse BEFORE INSERT ON task_draft_subtasks FOR EACH ROW EXECUTE FUNCTION "
      "refuse_insert()");
  testing::LogCapture log;
  platform::http::Response res =
      save(t, R"({"progression_value": 9, "children_task_ids": [)" + std::to_string(a) + "]}");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(error(res), "Error inserting draft subtask: no subtasks today");
  EXPECT_TRUE(log.contains("Error inserting draft subtask: no subtasks today"));
  // The sent value 9 is gone and the stored 3 remains: the value and the subtask list are saved
  // together or not at all.
  EXPECT_EQ(draftState(t), "3 false []");
}

// Shares the draft helpers but drives the end-of-day job instead of the routes, under a suite name
// of its own.
class EndOfDayRunTest : public DraftRoutesTest {};

TEST_F(EndOfDayRunTest, CompletesEveryAutoCompleteDraftAndGoesOnPastFailures) {
  int64_t sport = project("Sport", alice_);
  int64_t health = project("Health", alice_);
  int64_t run = task("Run", alice_, "reward_message = '${0}', progression_base = 4");
  reward(run, sport, 0, 2, true);
  int64_t stretch = subtask(run, "Stretch", alice_, "reward_message = '$subtaskName ${0}'");
  reward(stretch, health, 0, 1);
  // The draft's own value and subtasks are what the run completes with, as no request body exists:
  // 2 * 2 / 4 = 1 for Sport.
  draft(run, alice_, 2, true, {stretch});

  // A base without a draft value is refused, so this draft sits among the others to show that one
  // failure does not stop the run.
  int64_t no_value = task("No value", alice_, "progression_base = 10");
  draft(no_value, alice_, std::nullopt, true);
  int64_t locked_wish = wish("Bike", alice_);
  int64_t gate = task("Gate", alice_);  // a live task keeps the wish locked
  int64_t cond = id(sql("INSERT INTO task_conditions (task_id) VALUES ($1) RETURNING id", gate));
  sql("INSERT INTO wishlist_conditions (wishlist_item_id, task_condition_id, display_order) "
      "VALUES ($1, $2, 0)",
      locked_wish, cond);
  int64_t locked = task("Buy", alice_, "wishlist_id = " + std::to_string(locked_wish));
  draft(locked, alice_, std::nullopt, true);
  int64_t bobs_gone = task("Bob's gone", bob_, "deleted = TRUE");
  draft(bobs_gone, bob_, std::nullopt, true);
  int64_t manual = task("Manual", alice_);
  draft(manual, alice_, 1, false);

  testing::LogCapture log;
  runEndOfDayTasks(api_.app());
  // Background work started by the run has to finish before the database and log are read.
  api_.waitIdle();

  std::vector<StoredEntry> stored = entries(alice_);
  // alice has three auto-complete drafts, but two are refused, so one entry is expected.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].text, "${0}\n+ Stretch ${1}");
  EXPECT_EQ(stored[0].nodes, (std::vector<StoredNode>{{"Sport", 1}, {"Health", 1}}));
  EXPECT_EQ(value("SELECT completed FROM tasks WHERE id = $1", stretch), "1");
  EXPECT_TRUE(log.contains("Task " + std::to_string(run) + " executed successfully at end of day"));

  // A refused completion and a task that is gone keep their drafts for the next night.
  EXPECT_TRUE(log.contains("Error executing task " + std::to_string(no_value) +
                           " at end of day: value is required when progression_base is set"));
  EXPECT_TRUE(hasDraft(no_value));
  EXPECT_EQ(value("SELECT completed FROM tasks WHERE id = $1", no_value), "0");
  EXPECT_TRUE(log.contains("Error executing task " + std::to_string(locked) +
                           " at end of day: cannot complete task: wishlist item is not unlocked"));
  EXPECT_TRUE(hasDraft(locked));
  EXPECT_EQ(value("SELECT completed FROM tasks WHERE id = $1", locked), "0");
  EXPECT_TRUE(log.contains("Error executing task " + std::to_string(bobs_gone) +
                           " at end of day: task not found"));
  EXPECT_TRUE(hasDraft(bobs_gone));

  EXPECT_TRUE(hasDraft(manual));
  EXPECT_EQ(value("SELECT completed FROM tasks WHERE id = $1", manual), "0");
  // Only the completed task loses its draft; the four others here still have theirs.
  EXPECT_FALSE(hasDraft(run));
}

// A completion that fails at the end of the day leaves its draft, its task and the journal as
// they were, and the next run completes it.
TEST_F(EndOfDayRunTest, ADraftWhoseCompletionFailsIsCompletedByTheNextRun) {
  int64_t sport = project("Sport", alice_);
  int64_t run = task("Run", alice_, "reward_message = '${0}'");
  reward(run, sport, 0, 3);
  draft(run, alice_, std::nullopt, true);
  sql("CREATE FUNCTION refuse_node() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE "
      "EXCEPTION 'journal unavailable'; END $$");
  // Placed on nodes rather than entries, so the failure comes while points are being written and
  // the entry must be undone with them.
  sql("CREATE TRIGGER refuse_node BEFORE INSERT ON nodes FOR EACH ROW EXECUTE FUNCTION "
      "refuse_node()");
  {
    // Scoped to the first run, so the failure is looked for only in lines logged before the
    // trigger is dropped.
    testing::LogCapture log;
    runEndOfDayTasks(api_.app());
    api_.waitIdle();
    EXPECT_TRUE(log.contains("Error executing task " + std::to_string(run) +
                             " at end of day: error inserting data: failed to insert node for "
                             "project Sport: journal unavailable"));
  }
  EXPECT_TRUE(hasDraft(run));
  EXPECT_EQ(value("SELECT completed || ' ' || deleted FROM tasks WHERE id = $1", run), "0 false");
  EXPECT_EQ(count("entries"), 0);
  EXPECT_TRUE(echoes().empty());

  // No new draft is made: the second run must find the one the failed run kept.
  sql("DROP TRIGGER refuse_node ON nodes");
  runEndOfDayTasks(api_.app());
  api_.waitIdle();
  EXPECT_FALSE(hasDraft(run));
  EXPECT_EQ(value("SELECT completed || ' ' || deleted FROM tasks WHERE id = $1", run), "1 true");
  std::vector<StoredEntry> stored = entries(alice_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].nodes, (std::vector<StoredNode>{{"Sport", 3}}));
  // The echo replaces ${0} with the project and signed score between asterisks; the stored text
  // keeps the placeholder.
  EXPECT_EQ(echoes(), (std::vector<std::string>{"*Sport+3*"}));
}

TEST_F(EndOfDayRunTest, ARunWithoutAutoCompleteDraftsCompletesNothing) {
  int64_t manual = task("Manual", alice_);
  draft(manual, alice_, 1, false);
  testing::LogCapture log;
  runEndOfDayTasks(api_.app());
  api_.waitIdle();
  // Success and failure messages of the run both contain this phrase, so its absence shows that no
  // draft was attempted.
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("at end of day"), std::string::npos) << line;
  }
  EXPECT_EQ(value("SELECT completed FROM tasks WHERE id = $1", manual), "0");
  EXPECT_TRUE(echoes().empty());
}

}  // namespace
}  // namespace zentrik::tasks

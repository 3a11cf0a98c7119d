/*
 * Sends PUT requests for tasks through the HTTP routes and then reads the rows behind them with
 * SQL, so that the answer and the stored state are checked separately. The tests show that an
 * update replaces the task's editable settings: what the body leaves out is cleared, while
 * progress and the next show time survive. They also cover linked rows, subtasks, wish links and
 * repetition. Several tests send a body that fails part of the way through and check that the
 * earlier writes were undone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tasks/task_routes_fixture.h"

namespace zentrik::tasks {
namespace {

using platform::OrderedJson;

class TaskUpdateTest : public TaskRoutesTest {
 protected:
  // The inherited set-up has to run first, because the helpers called here work for the inherited
  // user alice_.
  void SetUp() override {
    TaskRoutesTest::SetUp();
    sport_ = project("Sport", alice_);
    words_ = dictionary("Words", alice_);
    board_ = shoppingBoard("Food", alice_);
  }

  // A user of 0 stands for alice_, so a test names a user just when somebody else is to send the
  // request.
  platform::http::Response update(int64_t task_id, const std::string& body, int64_t user = 0) {
    return as(user ? user : alice_, "PUT", "/api/tasks/" + std::to_string(task_id), body);
  }

  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. After
  // a failed create the test therefore goes on with id 0, or with whatever id the answer still
  // carries.
  int64_t create(const std::string& body) {
    platform::http::Response res = as(alice_, "POST", "/api/tasks", body);
    EXPECT_EQ(res.status, 201) << res.body;
    OrderedJson got = json(res);
    return got.is_object() && got.contains("id") ? got["id"].get<int64_t>() : 0;
  }

  // The text in col is pasted into the statement, so it may be a whole SQL expression as well as a
  // column name. The result comes back as text: NULL reads as "<null>" and a true boolean as "t".
  std::string column(int64_t task_id, const std::string& col) {
    return value("SELECT " + col + " FROM tasks WHERE id = $1", task_id);
  }

  // A task with everything an update can remove.
  int64_t fullTask() {
    // The dictionary and board ids are spliced into the JSON as numbers, so both rows must exist
    // before the call. The id returned is the parent's; subtasks A and B have to be found through
    // parent_task_id.
    return create(R"({"name": "Full", "reward_message": "Did ${0}", "progression_base": 4,
        "repetition_period": "2 days", "group_name": "G",
        "rewards": [{"position": 0, "project_name": "Sport", "value": 1}],
        "subtasks": [{"name": "A"}, {"name": "B"}],
        "is_test": true, "words_count": 3, "max_cards": 2, "dictionary_ids": [)" +
                  std::to_string(words_) + R"(],
        "is_purchase": true, "purchase_boards": [{"board_id": )" +
                  std::to_string(board_) + "}]}");
  }

  // Rows owned by alice_. Request bodies refer to the project by its name, "Sport", but to the
  // dictionary and the board by id.
  int64_t sport_ = 0;
  int64_t words_ = 0;
  int64_t board_ = 0;
};

TEST_F(TaskUpdateTest, BodyWithOnlyANameClearsEverythingElse) {
  int64_t t = fullTask();
  // Written straight to the table so that both values differ from those of a new task. Otherwise
  // the checks below could not tell a kept value from a reset one.
  sql("UPDATE tasks SET completed = 4, next_show_at = '2030-01-01T00:00:00Z' WHERE id = $1", t);
  // Both ids must be read before the update, which sets these columns to NULL. Without them the
  // deleted configuration rows could not be looked up afterwards.
  const std::string config = column(t, "config_id");
  const std::string purchase = column(t, "purchase_config_id");

  platform::http::Response res = update(t, R"({"name": " Renamed "})");
  ASSERT_EQ(res.status, 200) << res.body;
  // Parsing and dumping the expected text drops its line breaks and indentation. Two compact
  // strings are then compared, which makes the order of the keys part of the check.
  EXPECT_EQ(json(res).dump(),
            OrderedJson::parse(R"({"id":)" + std::to_string(t) + R"(,"name":"Renamed",
      "completed":4,"project_names":null,"subtasks_count":0,"has_progression":false,
      "auto_complete":false})")
                .dump());
  for (const char* col :
       {"reward_message", "progression_base", "repetition_period", "repetition_date", "group_name",
        "wishlist_id", "reward_policy", "config_id", "purchase_config_id"}) {
    EXPECT_EQ(column(t, col), "<null>") << col;
  }
  // The comparison runs inside PostgreSQL, so the result does not depend on the time zone or
  // format in which a timestamp would be printed.
  EXPECT_EQ(column(t, "next_show_at = '2030-01-01T00:00:00Z'"), "t");
  EXPECT_EQ(value("SELECT COUNT(*) FROM reward_configs WHERE task_id = $1", t), "0");
  // Subtasks are marked deleted, not removed. bool_and over no rows gives NULL, so "t" also proves
  // that the rows are still there.
  EXPECT_EQ(value("SELECT bool_and(deleted) FROM tasks WHERE parent_task_id = $1", t), "t");
  // The id was read as text, hence the cast to int in this query and the ones after it.
  EXPECT_EQ(value("SELECT COUNT(*) FROM configs WHERE id = $1::int", config), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM config_dictionaries WHERE config_id = $1::int", config),
            "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM purchase_configs WHERE id = $1::int", purchase), "0");
  EXPECT_EQ(count("purchase_config_boards"), 0);
}

// Goes through three situations: existing links get new contents under the same ids, a plain task
// gains a link, and a refused dictionary leaves the earlier result standing.
TEST_F(TaskUpdateTest, LinksAreRewrittenInPlace) {
  int64_t t = fullTask();
  const std::string config = column(t, "config_id");
  const std::string purchase = column(t, "purchase_config_id");
  int64_t other_words = dictionary("Other", alice_);
  int64_t other_board = shoppingBoard("Other", alice_);

  // max_cards is left out on purpose. The task was created with 2, so the stored limit has to
  // disappear while words_count goes from 3 to 9.
  platform::http::Response res =
      update(t, R"({"name": "Full", "is_test": true, "words_count": 9, "dictionary_ids": [)" +
                    std::to_string(other_words) +
                    R"(], "is_purchase": true, "purchase_boards": [{"board_id": )" +
                    std::to_string(other_board) + R"(, "group_name": "Milk"}]})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(column(t, "config_id"), config);
  // Joining text with NULL gives NULL, so without COALESCE the missing card limit would hide the
  // word count as well.
  EXPECT_EQ(value("SELECT words_count || ' ' || COALESCE(max_cards::text, 'none') FROM configs "
                  "WHERE id = $1::int",
                  config),
            "9 none");
  // Aggregating the links shows leftovers too: if the old dictionary were still linked, the text
  // would hold two ids instead of one.
  EXPECT_EQ(value("SELECT string_agg(dictionary_id::text, ',') FROM config_dictionaries WHERE "
                  "config_id = $1::int",
                  config),
            std::to_string(other_words));
  EXPECT_EQ(column(t, "purchase_config_id"), purchase);
  EXPECT_EQ(value("SELECT string_agg(board_id || ':' || group_name, ',') FROM "
                  "purchase_config_boards WHERE purchase_config_id = $1::int",
                  purchase),
            std::to_string(other_board) + ":Milk");

  // A plain task gains new links.
  int64_t plain = create(R"({"name": "Plain"})");
  ASSERT_EQ(update(plain, R"({"name": "Plain", "is_test": true, "words_count": 1,
      "dictionary_ids": [)" + std::to_string(words_) +
                              "]}")
                .status,
            200);
  EXPECT_NE(column(plain, "config_id"), "<null>");

  // A refused link rolls the whole update back.
  int64_t bobs_words = dictionary("Bob's", bob_);
  // The name and the word count are acceptable here and just the dictionary belongs to another
  // user. Finding "Full" and 9 afterwards shows that neither the task nor its configuration kept a
  // partial change.
  platform::http::Response refused =
      update(t, R"({"name": "Changed", "is_test": true, "words_count": 2, "dictionary_ids": [)" +
                    std::to_string(bobs_words) + "]}");
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(error(refused), "Dictionary not found");
  EXPECT_EQ(column(t, "name"), "Full");
  EXPECT_EQ(value("SELECT words_count FROM configs WHERE id = $1::int", config), "9");
}

// The vocabulary trainer's own routes can delete a configuration that a test task still names.
TEST_F(TaskUpdateTest, TestTaskWhoseConfigurationIsGoneGetsANewOne) {
  int64_t t = fullTask();
  const std::string stale = column(t, "config_id");
  // After this the task's config_id still holds the deleted id, so the update cannot simply
  // rewrite the row that it names.
  sql("DELETE FROM configs WHERE id = $1::int", stale);

  platform::http::Response res =
      update(t, R"({"name": "Full", "is_test": true, "words_count": 6, "dictionary_ids": [)" +
                    std::to_string(words_) + "]}");
  ASSERT_EQ(res.status, 200) << res.body;
  const std::string fresh = column(t, "config_id");
  EXPECT_NE(fresh, stale);
  // The new row must belong to the task's owner, and the dictionary has to be linked to the new
  // id, not the stale one.
  EXPECT_EQ(value("SELECT words_count || ' ' || user_id FROM configs WHERE id = $1::int", fresh),
            "6 " + std::to_string(alice_));
  EXPECT_EQ(value("SELECT dictionary_id FROM config_dictionaries WHERE config_id = $1::int", fresh),
            std::to_string(words_));
}

// One body mixes a known subtask, a new one, one of another user's and one deleted earlier. "Drop"
// is not mentioned at all, and that is what retires it.
TEST_F(TaskUpdateTest, SubtasksAreChangedAddedAndRetired) {
  int64_t t = create(R"({"name": "Parent", "subtasks": [{"name": "Keep"}, {"name": "Drop"}]})");
  // Ordering by id relies on the subtasks having been inserted in body order, which makes the
  // first row "Keep" and the second "Drop".
  pqxx::result subs = sql("SELECT id FROM tasks WHERE parent_task_id = $1 ORDER BY id", t);
  const int64_t keep = subs[0][0].as<int64_t>();
  const int64_t drop = subs[1][0].as<int64_t>();
  // An old reward of value 1, so that the check below can tell replacing rewards from adding to
  // them.
  reward(keep, sport_, 0, 1);
  int64_t earlier_deleted = subtask(t, "Earlier deleted", alice_, "deleted = TRUE");
  int64_t bobs_parent = task("Bob's", bob_);
  // Position 9 is far from the entry's index in the body, 2, so a write to this row would show
  // even if the name were left alone.
  int64_t foreign = subtask(bobs_parent, "Foreign", bob_, "position = 9");
  int64_t foreign_reward = reward(foreign, project("Bobs", bob_), 0, 5);

  // An entry without a position takes its index in the list: "Kept" gets 0 and "New" gets 1. The
  // last entry has index 3 but sends 5, and 5 is stored. The parent's progression_base of 3 is
  // passed on to the subtasks.
  platform::http::Response res = update(t, R"({"name": "Parent", "progression_base": 3,
      "subtasks": [
        {"id": )" + std::to_string(keep) + R"(, "name": " Kept ", "reward_message": "$0",
         "rewards": [{"position": 0, "project_name": "sport", "value": 7}]},
        {"name": "New"},
        {"id": )" + std::to_string(foreign) +
                                               R"(, "name": "Taken over"},
        {"id": )" + std::to_string(earlier_deleted) +
                                               R"(, "name": "Revived?", "position": 5}]})");
  ASSERT_EQ(res.status, 200) << res.body;

  EXPECT_EQ(value("SELECT name || ' ' || position || ' ' || progression_base || ' ' || deleted "
                  "FROM tasks WHERE id = $1",
                  keep),
            "Kept 0 3 false");
  // The project was sent as "sport" and still matched "Sport". Value 7 together with a count of 1
  // shows that the old reward was replaced.
  EXPECT_EQ(value("SELECT value FROM reward_configs WHERE task_id = $1", keep), "7");
  EXPECT_EQ(value("SELECT COUNT(*) FROM reward_configs WHERE task_id = $1", keep), "1");
  EXPECT_EQ(column(drop, "deleted"), "t");
  EXPECT_EQ(value("SELECT position || ' ' || progression_base FROM tasks WHERE "
                  "parent_task_id = $1 AND name = 'New'",
                  t),
            "1 3");
  // An id that is not a subtask of this parent does not fail the request. The entry has no effect
  // on that row or its rewards.
  EXPECT_EQ(value("SELECT name || ' ' || position FROM tasks WHERE id = $1", foreign), "Foreign 9");
  EXPECT_EQ(value("SELECT id FROM reward_configs WHERE task_id = $1", foreign),
            std::to_string(foreign_reward));
  // The deleted subtask takes the new name and position, yet naming it in the body does not bring
  // it back.
  EXPECT_EQ(value("SELECT name || ' ' || position || ' ' || deleted FROM tasks WHERE id = $1",
                  earlier_deleted),
            "Revived? 5 true");
}

TEST_F(TaskUpdateTest, FailingSubtaskEntryRollsEverythingBack) {
  int64_t t = create(R"({"name": "Parent", "subtasks": [{"name": "Only"}]})");
  const std::string sub = value("SELECT id FROM tasks WHERE parent_task_id = $1", t);
  // The error is compared as a prefix, because the two 500 answers carry further text after the
  // colon.
  struct Case {
    std::string subtasks;
    int status;
    std::string error;
  };
  // The first two entries fail while changing the existing subtask, the last two while creating
  // one. The last two also leave out "Only", which a successful update would have retired.
  for (const Case& c : std::vector<Case>{
           {R"([{"id": )" + sub + R"(, "name": "  "}])", 500, "Error updating subtask: "},
           {R"([{"id": )" + sub + R"(, "name": "x", "rewards": [{"project_name": ""}]}])", 400,
            "Project name is required for all rewards"},
           {R"([{"name": "new", "rewards": [{"project_name": "Nope"}]}])", 400,
            "project not found: Nope"},
           {R"([{}])", 500, "Error creating subtask: "},
       }) {
    // All cases share one task, so each starts from the rows that the rollback of the case before
    // it left behind.
    platform::http::Response res =
        update(t, R"({"name": "Changed", "subtasks": )" + c.subtasks + "}");
    EXPECT_EQ(res.status, c.status) << c.subtasks << " -> " << res.body;
    // rfind with position 0 can match at the very start and nowhere else, which makes this a
    // prefix test.
    EXPECT_EQ(error(res).rfind(c.error, 0), 0u) << res.body;
    EXPECT_EQ(column(t, "name"), "Parent");
    EXPECT_EQ(value("SELECT name || ' ' || deleted FROM tasks WHERE id = $1::int", sub),
              "Only false");
  }
}

// Whether wishlist_id is in the body decides between keeping and dropping an existing link. Its
// value is not used to choose a wish, and a task without a link stays without one.
TEST_F(TaskUpdateTest, WishLinkIsKeptOrDroppedNeverGained) {
  int64_t w = wish("Bike", alice_);
  int64_t other = wish("Car", alice_);
  int64_t t = create(R"({"name": "Buy", "wishlist_id": )" + std::to_string(w) +
                     R"(, "reward_policy": "general"})");

  // The other wish is sent, but the first one stays linked. The reward policy is not sent, so the
  // stored "general" is kept.
  ASSERT_EQ(update(t, R"({"name": "Buy", "wishlist_id": )" + std::to_string(other) + "}").status,
            200);
  EXPECT_EQ(column(t, "wishlist_id"), std::to_string(w));
  EXPECT_EQ(column(t, "reward_policy"), "general");
  EXPECT_EQ(column(t, "reward_message"), "<null>");

  // The body has no wishlist_id and would drop the link if it went through. It is refused all the
  // same, so the rule looks at the link stored before the update.
  platform::http::Response periodic = update(t, R"({"name": "Buy", "repetition_period": "1 day"})");
  EXPECT_EQ(periodic.status, 400);
  EXPECT_EQ(error(periodic), "Tasks linked to wishlist items cannot be periodic");
  EXPECT_EQ(error(update(t, R"({"name": "Buy", "wishlist_id": 1, "progression_base": 2})")),
            "Tasks linked to wishlist items cannot have progression");

  // Once the link is dropped the policy goes with it, even though the body sends a valid one.
  ASSERT_EQ(update(t, R"({"name": "Buy", "reward_policy": "general"})").status, 200);
  EXPECT_EQ(column(t, "wishlist_id"), "<null>");
  EXPECT_EQ(column(t, "reward_policy"), "<null>");

  int64_t plain = create(R"({"name": "Plain"})");
  ASSERT_EQ(
      update(plain, R"({"name": "Plain", "wishlist_id": )" + std::to_string(other) + "}").status,
      200);
  EXPECT_EQ(column(plain, "wishlist_id"), "<null>");
}

// With no policy in the body the stored one stays, and a stored NULL becomes "personal". A policy
// that is sent is taken when it is exactly "general" or "personal"; other text, such as "General"
// or an empty string, stores NULL.
TEST_F(TaskUpdateTest, PolicyRuleWhileTheLinkStays) {
  struct Case {
    std::string stored;  // SQL literal
    std::string sent;    // JSON fragment
    std::string result;
  };
  for (const Case& c : std::vector<Case>{
           {"'general'", "", "general"},
           {"NULL", "", "personal"},
           {"'personal'", R"(, "reward_policy": "general")", "general"},
           {"'general'", R"(, "reward_policy": "personal")", "personal"},
           {"'general'", R"(, "reward_policy": "General")", "<null>"},
           {"'general'", R"(, "reward_policy": "")", "<null>"},
       }) {
    int64_t w = wish("Wish", alice_);
    // The row is inserted directly, so each case can choose the stored policy freely, NULL
    // included.
    int64_t t = task("Wish task", alice_,
                     "wishlist_id = " + std::to_string(w) + ", reward_policy = " + c.stored);
    // A wish id of 0 still counts as present, so the link is kept and the policy rule applies.
    platform::http::Response res =
        update(t, R"({"name": "Wish task", "wishlist_id": 0)" + c.sent + "}");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(column(t, "reward_policy"), c.result) << c.stored << c.sent;
  }
}

TEST_F(TaskUpdateTest, RepetitionChangesLeaveTheNextShowTime) {
  int64_t t = create(R"({"name": "R", "repetition_date": "3 week"})");
  const std::string next = column(t, "next_show_at");
  // When both kinds of repetition are sent the period wins and the date is cleared. PostgreSQL
  // prints an interval of one week as "7 days", which is why the answer differs from the text
  // sent.
  platform::http::Response res =
      update(t, R"({"name": "R", "repetition_period": "1 week", "repetition_date": "2 week"})");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(json(res)["repetition_period"], "7 days");
  EXPECT_FALSE(json(res).contains("repetition_date"));
  EXPECT_EQ(column(t, "repetition_date"), "<null>");
  EXPECT_EQ(column(t, "next_show_at"), next);

  // The opposite switch: a date alone clears the period. The date is stored as text without its
  // outer blanks, and the next show time is still the one from creation.
  ASSERT_EQ(update(t, R"({"name": "R", "repetition_date": " 5 month "})").status, 200);
  EXPECT_EQ(column(t, "repetition_period"), "<null>");
  EXPECT_EQ(column(t, "repetition_date"), "5 month");
  EXPECT_EQ(column(t, "next_show_at"), next);
}

TEST_F(TaskUpdateTest, OwnershipComesBeforeTheBody) {
  int64_t bobs = task("Bob's", bob_);
  // The body is invalid as well, so a 404 here shows that the owner is checked before the body is
  // parsed.
  platform::http::Response res = update(bobs, "not json");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(error(res), "Task not found");
  EXPECT_EQ(error(update(999999, "{}")), "Task not found");
  EXPECT_EQ(error(as(alice_, "PUT", "/api/tasks/abc", "{}")), "Invalid task ID");

  // With a task of her own the request gets past the owner check, and the errors about the body
  // appear.
  int64_t own = task("Own", alice_);
  EXPECT_EQ(error(update(own, "not json")), "Invalid request body");
  EXPECT_EQ(error(update(own, R"({"name": ""})")),
            "Task name is required and must be at least 1 character");
}

TEST_F(TaskUpdateTest, DeletedTaskCanBeUpdatedAndStaysDeleted) {
  int64_t t = task("Gone", alice_, "deleted = TRUE");
  // The row is found in spite of its deleted flag. The answer is a success, but the flag is not
  // reset.
  ASSERT_EQ(update(t, R"({"name": "Still gone", "group_name": "G"})").status, 200);
  EXPECT_EQ(value("SELECT name || ' ' || deleted || ' ' || group_name FROM tasks WHERE id = $1", t),
            "Still gone true G");
}

}  // namespace
}  // namespace zentrik::tasks

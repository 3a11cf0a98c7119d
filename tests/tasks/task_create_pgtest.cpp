/*
 * Drives the task creation endpoint, POST /api/tasks, through the HTTP layer and then reads the
 * database directly to see what was stored. Two fixtures carry the shared work: the first sends
 * bodies as a chosen user and reads single columns back, and the second adds a wish that belongs
 * to Alice and builds bodies linked to it. Most tests seed rows with fixture helpers, send JSON,
 * then compare the status, the error text and the resulting rows. Tests that check log lines must
 * start capturing before the request is sent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "tasks/task_routes_fixture.h"

namespace zentrik::tasks {
namespace {

using platform::OrderedJson;

class TaskCreateTest : public TaskRoutesTest {
 protected:
  // A user of 0 stands for Alice, because a default argument cannot name the non-static member
  // alice_. Passing bob_ sends the same body as Bob.
  platform::http::Response create(const std::string& body, int64_t user = 0) {
    return as(user ? user : alice_, "POST", "/api/tasks", body);
  }

  // Creates and expects 201; the new task's id.
  int64_t created(const std::string& body) {
    platform::http::Response res = create(body);
    // EXPECT rather than ASSERT, since ASSERT macros return void and this method returns an id. A
    // refused creation is therefore recorded as a failure, the response body is printed, and the
    // test carries on, with id 0 when the reply holds none.
    EXPECT_EQ(res.status, 201) << res.body;
    OrderedJson got = json(res);
    return got.is_object() && got.contains("id") ? got["id"].get<int64_t>() : 0;
  }

  // A column name cannot be a bound parameter, so it is spliced into the SQL text while the id is
  // bound as $1. Callers compare against "<null>" for SQL NULL, which keeps it distinct from an
  // empty string.
  std::string column(int64_t task_id, const std::string& col) {
    return value("SELECT " + col + " FROM tasks WHERE id = $1", task_id);
  }

  // Seconds between a task's next show time and now.
  double nextShowAge(int64_t task_id) {
    // ABS makes the result the same for a time slightly before or after now, so "shown
    // immediately" can be tested as under 60 seconds. A NULL next_show_at is not a number, so stod
    // throws and the test fails instead of passing as 0.
    return std::stod(
        value("SELECT ABS(EXTRACT(EPOCH FROM (NOW() - next_show_at))) FROM tasks WHERE id = $1",
              task_id));
  }
};

TEST_F(TaskCreateTest, StoresTheTaskWithRewardsAndSubtasksAndAnswersTheStoredTask) {
  int64_t sport = project("Sport", alice_);
  int64_t health = project("Health", alice_);
  // The body mixes padded names, a project name in another letter case, omitted positions and a
  // client-chosen subtask id, so that one request covers the normalising rules checked below.
  platform::http::Response res = create(R"({
      "name": "  Run  ", "reward_message": " Ran ${0} ", "progression_base": 5,
      "group_name": "Fit", "reward_policy": "general", "is_test": false,
      "rewards": [{"position": 0, "project_name": "sport", "value": 10, "use_progression": true},
                  {"project_name": "Health"}],
      "subtasks": [{"id": 12345, "name": " Stretch ", "reward_message": "$subtaskName $0",
                    "rewards": [{"position": 0, "project_name": "Health", "value": 2}]},
                   {"name": "Cool down", "position": 7}]})");
  ASSERT_EQ(res.status, 201) << res.body;
  OrderedJson got = json(res);
  const int64_t t = got["id"].get<int64_t>();
  // The name comes back trimmed while the reward message keeps its outer spaces. Comparing the
  // dumped text also catches extra fields, missing nulls and a changed number format.
  EXPECT_EQ(got.dump(),
            OrderedJson::parse(R"({"id":)" + std::to_string(t) + R"(,"name":"Run","completed":0,
      "reward_message":" Ran ${0} ","progression_base":5,"project_names":null,
      "subtasks_count":0,"has_progression":false,"auto_complete":false})")
                .dump());

  // The policy was sent as "general" but is stored as NULL, because the task has no wish. The wish
  // tests below show the policy being kept.
  EXPECT_EQ(column(t, "reward_policy"), "<null>");
  EXPECT_EQ(column(t, "group_name"), "Fit");
  EXPECT_EQ(column(t, "repetition_period"), "<null>");
  EXPECT_EQ(column(t, "user_id"), std::to_string(alice_));
  EXPECT_LT(nextShowAge(t), 60);

  // Ordering by id gives the rows in insertion order, which is expected to match the order in the
  // request.
  pqxx::result rewards = sql(
      "SELECT position, project_id, value, use_progression FROM reward_configs WHERE task_id = $1 "
      "ORDER BY id",
      t);
  ASSERT_EQ(rewards.size(), 2u);
  // The request said "sport" and the project is "Sport", so project lookup ignores letter case.
  EXPECT_EQ(rewards[0][1].as<int64_t>(), sport);
  EXPECT_EQ(rewards[0][2].as<double>(), 10);
  EXPECT_TRUE(rewards[0][3].as<bool>());
  // The second reward sent no position and gets 0, not its index 1 in the array.
  EXPECT_EQ(rewards[1][0].as<int>(), 0);
  EXPECT_EQ(rewards[1][1].as<int64_t>(), health);
  EXPECT_FALSE(rewards[1][3].as<bool>());

  pqxx::result subtasks =
      sql("SELECT id, name, position, progression_base, reward_message, next_show_at IS NULL "
          "FROM tasks WHERE parent_task_id = $1 ORDER BY id",
          t);
  ASSERT_EQ(subtasks.size(), 2u);
  // The id sent by the client is ignored and the subtask gets a new one.
  EXPECT_NE(subtasks[0][0].as<int64_t>(), 12345);
  EXPECT_EQ(subtasks[0][1].as<std::string>(), "Stretch");
  EXPECT_EQ(subtasks[0][2].as<int>(), 0);
  // The subtask sent no progression_base. The 5 is taken from its parent.
  EXPECT_EQ(subtasks[0][3].as<double>(), 5);
  EXPECT_EQ(subtasks[0][4].as<std::string>(), "$subtaskName $0");
  // Subtasks carry no show time of their own, while the parent is due at once.
  EXPECT_TRUE(subtasks[0][5].as<bool>());
  EXPECT_EQ(subtasks[1][2].as<int>(), 7);
  EXPECT_EQ(
      value("SELECT COUNT(*) FROM reward_configs WHERE task_id = $1", subtasks[0][0].as<int64_t>()),
      "1");
}

// Each body is refused for one reason, and the table also fixes which check wins when two would
// fail: a body with neither a task name nor a reward project name reports the task name. Input the
// handler recognises as bad gives 400 or 404, while values refused during the insert give 500.
TEST_F(TaskCreateTest, RefusalsLeaveNothingStored) {
  project("Sport", alice_);
  // A deleted project and another user's project must be reported just like one that does not
  // exist, so the reply does not reveal them.
  project("Old", alice_, /*deleted=*/true);
  project("Bobs", bob_);
  int64_t bobs_dictionary = dictionary("Bob's words", bob_);
  int64_t bobs_board = shoppingBoard("Bob's", bob_);
  int64_t gone_board = shoppingBoard("Gone", alice_, /*deleted=*/true);
  struct Case {
    std::string body;
    int status;
    std::string error;  // a prefix of the error text
  };
  // Project names are matched without trimming, although blank ones are refused first. " Sport"
  // therefore fails, and its leading space explains the double space in the expected text.
  const std::vector<Case> cases = {
      {"", 400, "Invalid request body"},
      {"[1]", 400, "Invalid request body"},
      {R"({"name": 5})", 400, "Invalid request body"},
      {R"({"name": "x", "words_count": 1.5})", 400, "Invalid request body"},
      {R"({"name": "x", "rewards": [5]})", 400, "Invalid request body"},
      {R"({"name": "x", "dictionary_ids": ["1"]})", 400, "Invalid request body"},
      {R"({"name": " \t "})", 400, "Task name is required and must be at least 1 character"},
      {R"({"rewards": [{"project_name": ""}]})", 400,
       "Task name is required and must be at least 1 character"},
      {R"({"name": "x", "rewards": [{"project_name": "Sport"}, {"project_name": "  "}]})", 400,
       "Project name is required for all rewards"},
      {R"({"name": "x", "rewards": [{"project_name": " Sport"}]})", 400,
       "project not found:  Sport"},
      {R"({"name": "x", "rewards": [{"project_name": "Old"}]})", 400, "project not found: Old"},
      {R"({"name": "x", "rewards": [{"project_name": "Bobs"}]})", 400, "project not found: Bobs"},
      {R"({"name": "x", "subtasks": [{"name": "a"}, {"name": "b", "rewards": [
          {"project_name": " "}]}]})",
       400, "Project name is required for all rewards"},
      {R"({"name": "x", "subtasks": [{"name": "a", "rewards": [{"project_name": "Nope"}]}]})", 400,
       "project not found: Nope"},
      {R"({"name": "x", "subtasks": [{"name": "a"}, {"name": "  "}]})", 500,
       "Error creating subtask: "},
      // A null entry is an empty subtask, whose missing name the table refuses.
      {R"({"name": "x", "subtasks": [null]})", 500, "Error creating subtask: "},
      {R"({"name": "x", "repetition_period": "every day"})", 500, "Error creating task: "},
      {R"({"name": "x", "is_test": true, "words_count": 0, "dictionary_ids": [1]})", 400,
       "Words count is required for test tasks and must be at least 1"},
      {R"({"name": "x", "is_test": true, "dictionary_ids": [1]})", 400,
       "Words count is required for test tasks and must be at least 1"},
      {R"({"name": "x", "is_test": true, "words_count": 5, "dictionary_ids": []})", 400,
       "At least one dictionary is required for test tasks"},
      {R"({"name": "x", "is_test": true, "words_count": 5, "dictionary_ids": [)" +
           std::to_string(bobs_dictionary) + "]}",
       404, "Dictionary not found"},
      {R"({"name": "x", "is_purchase": true})", 400,
       "At least one board is required for purchase tasks"},
      {R"({"name": "x", "is_purchase": true, "purchase_boards": [{"board_id": )" +
           std::to_string(bobs_board) + "}]}",
       404, "Board not found"},
      {R"({"name": "x", "is_purchase": true, "purchase_boards": [{"board_id": )" +
           std::to_string(gone_board) + "}]}",
       404, "Board not found"},
  };
  for (const Case& c : cases) {
    platform::http::Response res = create(c.body);
    EXPECT_EQ(res.status, c.status) << c.body << " -> " << res.body;
    // rfind with start position 0 can only match at the beginning, so this is a prefix test. It
    // lets the 500 cases ignore whatever follows "Error creating task: ".
    EXPECT_EQ(error(res).rfind(c.error, 0), 0u) << c.body << " -> " << res.body;
  }
  // Checked once after the loop, so a row left by any case shows up here. The case with a valid
  // subtask "a" followed by a blank one matters most, since it fails after part of the work may
  // have been done.
  EXPECT_EQ(count("tasks"), 0);
  EXPECT_EQ(count("reward_configs"), 0);
  EXPECT_EQ(count("configs"), 0);
  EXPECT_EQ(count("purchase_configs"), 0);
}

TEST_F(TaskCreateTest, KeysMatchWithoutRegardToCase) {
  project("Sport", alice_);
  int64_t t = created(R"({"Name": "Cased", "REWARDS": [{"Project_Name": "Sport", "Value": 3}]})");
  EXPECT_EQ(column(t, "name"), "Cased");
  EXPECT_EQ(value("SELECT value FROM reward_configs WHERE task_id = $1", t), "3");
}

// When both are sent, the period wins and the date is dropped. A date on its own is stored trimmed
// and sets the first show time. "1 week" is read back as "7 days".
TEST_F(TaskCreateTest, RepetitionColumnsFollowThePeriodThenTheDateRule) {
  int64_t both = created(R"({"name": "both", "repetition_period": " 1 week ",
                             "repetition_date": "3 week"})");
  // The single-task GET nests the fields under "task", whereas the creation reply has them at the
  // top level.
  EXPECT_EQ(
      json(as(alice_, "GET", "/api/tasks/" + std::to_string(both)))["task"]["repetition_period"],
      "7 days");
  EXPECT_EQ(column(both, "repetition_date"), "<null>");
  EXPECT_LT(nextShowAge(both), 60);

  platform::http::Response reply = create(R"({"name": "weekly", "repetition_period": "1 week"})");
  EXPECT_EQ(json(reply)["repetition_period"], "7 days");

  int64_t wednesday = created(R"({"name": "date", "repetition_date": " 3 week "})");
  EXPECT_EQ(column(wednesday, "repetition_date"), "3 week");
  EXPECT_EQ(column(wednesday, "repetition_period"), "<null>");
  // ISODOW counts Monday as 1 to Sunday as 7, so "3 week" has to land on a Wednesday, and at
  // midnight.
  EXPECT_EQ(value("SELECT EXTRACT(ISODOW FROM next_show_at) FROM tasks WHERE id = $1", wednesday),
            "3");
  EXPECT_EQ(value("SELECT next_show_at::time FROM tasks WHERE id = $1", wednesday), "00:00:00");
  EXPECT_EQ(
      value("SELECT next_show_at > NOW() + interval '1 day' FROM tasks WHERE id = $1", wednesday),
      "t");

  // A date rule that yields no day is still accepted and stored as sent, but the task gets no show
  // time.
  int64_t unreadable = created(R"({"name": "odd", "repetition_date": "0 week"})");
  EXPECT_EQ(column(unreadable, "repetition_date"), "0 week");
  EXPECT_EQ(column(unreadable, "next_show_at"), "<null>");
}

TEST_F(TaskCreateTest, TestAndPurchaseLinks) {
  int64_t words = dictionary("Words", alice_);
  int64_t more = dictionary("More", alice_);
  int64_t own = shoppingBoard("Own", alice_);
  int64_t shared = shoppingBoard("Shared", bob_);
  // Bob owns this board. The membership row is what lets Alice link to it.
  sql("INSERT INTO shopping_board_members (board_id, user_id) VALUES ($1, $2)", shared, alice_);
  testing::LogCapture log;
  // The dictionaries are sent in the reverse of their creation order, and the shared board appears
  // twice with different groups. Both entries must survive, so links are not merged by board.
  int64_t t = created(R"({"name": "Learn and buy", "is_test": true, "words_count": 20,
      "dictionary_ids": [)" +
                      std::to_string(more) + "," + std::to_string(words) + R"(],
      "is_purchase": true, "purchase_boards": [
        {"board_id": )" +
                      std::to_string(own) + R"(}, {"board_id": )" + std::to_string(shared) +
                      R"(, "group_name": ""},
        {"board_id": )" +
                      std::to_string(shared) + R"(, "group_name": "Milk"}]})");
  const std::string config = column(t, "config_id");
  // max_cards was not sent, so it must be NULL, shown as "none". The id was read back as text,
  // hence the cast to int in the query.
  EXPECT_EQ(value("SELECT words_count || ' ' || COALESCE(max_cards::text, 'none') || ' ' || "
                  "user_id FROM configs WHERE id = $1::int",
                  config),
            "20 none " + std::to_string(alice_));
  EXPECT_EQ(value("SELECT string_agg(dictionary_id::text, ',') FROM config_dictionaries "
                  "WHERE config_id = $1::int",
                  config),
            std::to_string(more) + "," + std::to_string(words));
  const std::string purchase = column(t, "purchase_config_id");
  // Keeps a missing group apart from an empty one: the first board gives "NULL", the second gives
  // nothing after its colon, the third gives "Milk".
  EXPECT_EQ(value("SELECT string_agg(board_id || ':' || COALESCE(group_name, 'NULL'), ',') "
                  "FROM purchase_config_boards WHERE purchase_config_id = $1::int",
                  purchase),
            std::to_string(own) + ":NULL," + std::to_string(shared) + ":," +
                std::to_string(shared) + ":Milk");
  EXPECT_TRUE(log.contains("Created test config " + config + " for task " + std::to_string(t)));
  EXPECT_TRUE(
      log.contains("Created purchase config " + purchase + " for task " + std::to_string(t)));
}

TEST_F(TaskCreateTest, GroupSuggestionsAreRefreshedOnlyForANonEmptyGroup) {
  // Inserted by the fixture rather than through the API, so the suggestions view does not know
  // this group yet. Its appearance in the view later serves as the sign that a refresh took place.
  task("Direct", alice_, "group_name = 'Written directly'");
  auto suggested = [&] {
    return value("SELECT COUNT(*) FROM user_group_suggestions_mv WHERE group_name = $1",
                 "Written directly");
  };
  created(R"({"name": "a", "group_name": ""})");
  EXPECT_EQ(suggested(), "0");
  // Two spaces count as a non-empty group: they are stored untrimmed and trigger the refresh,
  // which also picks up the row written directly.
  int64_t spaces = created(R"({"name": "b", "group_name": "  "})");
  EXPECT_EQ(column(spaces, "group_name"), "  ");
  EXPECT_EQ(suggested(), "1");
}

class WishTaskCreateTest : public TaskCreateTest {
 protected:
  void SetUp() override {
    // The parent has to run first, because creating the wish needs the user and database it
    // prepares.
    TaskCreateTest::SetUp();
    wish_ = wish("Bike", alice_);
  }
  // The extra fields are pasted right after the wish id, so they must be empty or start with a
  // comma. With wish 7 and `, "progression_base": 0` the body ends in `"wishlist_id": 7,
  // "progression_base": 0}`. A wish id of 0 means wish_.
  std::string withWish(const std::string& fields, int64_t w = 0) {
    return R"({"name": "Buy it", "wishlist_id": )" + std::to_string(w ? w : wish_) + fields + "}";
  }
  int64_t wish_ = 0;
};

TEST_F(WishTaskCreateTest, TemplateAndPolicyDefaults) {
  struct Case {
    std::string fields;
    std::string reward_message;
    std::string policy;
  };
  // A missing or blank message becomes the template, with $name stored unexpanded. Only the exact
  // lower-case "general" is kept as a policy; "General", an empty string and no value become
  // "personal".
  for (const Case& c : std::vector<Case>{
           {"", "Выполнить желание: $name", "personal"},
           {R"(, "reward_message": "   ", "reward_policy": "General")", "Выполнить желание: $name",
            "personal"},
           {R"(, "reward_message": "Got $name", "reward_policy": "general")", "Got $name",
            "general"},
           {R"(, "reward_policy": "")", "Выполнить желание: $name", "personal"},
       }) {
    // A fresh wish for each case, because a second task for a wish with a live, uncompleted one is
    // refused.
    int64_t w = wish("Another", alice_);
    int64_t t = created(withWish(c.fields, w));
    EXPECT_EQ(column(t, "reward_message"), c.reward_message) << c.fields;
    EXPECT_EQ(column(t, "reward_policy"), c.policy) << c.fields;
    EXPECT_EQ(column(t, "wishlist_id"), std::to_string(w));
  }
  int64_t plain = created(R"({"name": "no wish", "reward_policy": "general"})");
  EXPECT_EQ(column(plain, "reward_policy"), "<null>");
  EXPECT_EQ(column(plain, "reward_message"), "<null>");
}

// A wish task may not repeat or progress. Blank strings count as not sent, but a progression_base
// of 0 counts as sent. A zero period or a zero date alone is still refused; the pair of both is
// accepted, as the end of the test shows.
TEST_F(WishTaskCreateTest, RepetitionAndProgressionRules) {
  struct Case {
    std::string fields;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {R"(, "repetition_period": "0 day")", 400},
           {R"(, "repetition_date": "0 week")", 400},
           {R"(, "repetition_period": "1 day", "repetition_date": "0 week")", 400},
           {R"(, "repetition_period": "0 day", "repetition_date": "")", 400},
           {R"(, "progression_base": 0)", 400},
           {R"(, "repetition_period": " ", "repetition_date": "")", 201},
       }) {
    int64_t w = wish("Case", alice_);
    platform::http::Response res = create(withWish(c.fields, w));
    EXPECT_EQ(res.status, c.status) << c.fields << " -> " << res.body;
    if (c.status == 400) {
      EXPECT_EQ(error(res), c.fields.find("progression") != std::string::npos
                                ? "Tasks linked to wishlist items cannot have progression"
                                : "Tasks linked to wishlist items cannot be periodic");
    }
  }
  // With both values zero the task is accepted, and the period wins again: it is stored as a zero
  // interval, the date is dropped and the task is due at once.
  int64_t zero =
      created(withWish(R"(, "repetition_period": "0 day", "repetition_date": "0 week")"));
  EXPECT_EQ(column(zero, "repetition_period"), "00:00:00");
  EXPECT_EQ(column(zero, "repetition_date"), "<null>");
  EXPECT_LT(nextShowAge(zero), 60);
}

// Access comes from owning the wish, from owning or belonging to its live board, or from having
// authored a wish that is on no board. A wish that exists but is out of reach gives 404, while a
// deleted or unknown one gives 400, with the same error text for both.
TEST_F(WishTaskCreateTest, AccessToTheWish) {
  int64_t bobs = wish("Bob's own", bob_);
  int64_t member_board = wishBoard(bob_);
  sql("INSERT INTO wishlist_board_members (board_id, user_id) VALUES ($1, $2)", member_board,
      alice_);
  int64_t on_shared = wish("On shared", bob_, member_board);
  int64_t gone_board = wishBoard(bob_, /*deleted=*/true);
  sql("INSERT INTO wishlist_board_members (board_id, user_id) VALUES ($1, $2)", gone_board, alice_);
  int64_t on_gone = wish("On gone board", bob_, gone_board);
  // A board wish's author reaches it only while still on the board.
  int64_t authored_on_gone = wish("Authored", bob_, gone_board, alice_);
  int64_t authored_as_member = wish("Authored, still a member", bob_, member_board, alice_);
  int64_t left_board = wishBoard(bob_);
  // Alice has no membership row on this board, which is the state after leaving it, so authorship
  // alone must not be enough.
  int64_t authored_after_leaving = wish("Authored, then left", bob_, left_board, alice_);
  int64_t authored_personal = wish("Authored personal", bob_, std::nullopt, alice_);
  int64_t own_board = wishBoard(alice_);
  int64_t on_own = wish("On own board", bob_, own_board);
  int64_t completed = wish("Completed", alice_);
  // Being completed or rejected does not block a new task; only deletion does.
  sql("UPDATE wishlist_items SET completed = TRUE, rejected = TRUE WHERE id = $1", completed);
  int64_t deleted = wish("Deleted", alice_);
  sql("UPDATE wishlist_items SET deleted = TRUE WHERE id = $1", deleted);
  struct Case {
    int64_t wish;
    int status;
  };
  for (const Case& c : std::vector<Case>{{bobs, 404},
                                         {on_shared, 201},
                                         {on_gone, 404},
                                         {authored_on_gone, 404},
                                         {authored_as_member, 201},
                                         {authored_after_leaving, 404},
                                         {authored_personal, 201},
                                         {on_own, 201},
                                         {completed, 201},
                                         {deleted, 400},
                                         {999999, 400}}) {
    platform::http::Response res = create(withWish("", c.wish));
    EXPECT_EQ(res.status, c.status) << c.wish << " -> " << res.body;
    if (c.status != 201) EXPECT_EQ(error(res), "Wishlist item not found");
  }
}

// A wish allows one live task per user. An uncompleted one blocks the next creation, while one
// completed at least once is marked deleted and replaced.
TEST_F(WishTaskCreateTest, EarlierTaskForTheWish) {
  int64_t first = created(withWish(""));
  platform::http::Response again = create(withWish(""));
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(error(again), "Task already exists for this wishlist item");

  // Bob keeps his own task for the same wish.
  int64_t board = wishBoard(alice_);
  // Moving the wish to a board with Bob as a member gives him access, so his 201 shows that
  // Alice's live task does not count against him.
  sql("UPDATE wishlist_items SET board_id = $1 WHERE id = $2", board, wish_);
  sql("INSERT INTO wishlist_board_members (board_id, user_id) VALUES ($1, $2)", board, bob_);
  EXPECT_EQ(create(withWish(""), bob_).status, 201);

  // Completion is written straight to the table, which is enough to turn the refusal above into a
  // replacement.
  sql("UPDATE tasks SET completed = 1 WHERE id = $1", first);
  testing::LogCapture log;
  int64_t second = created(withWish(""));
  EXPECT_EQ(column(first, "deleted"), "t");
  EXPECT_EQ(column(second, "deleted"), "f");
  EXPECT_TRUE(log.contains("Existing task " + std::to_string(first) + " for wishlist " +
                           std::to_string(wish_) +
                           " was completed (1 times), marking as deleted and allowing new task "
                           "creation"));
}

// Retiring the earlier task is part of the creation: a request that is refused, or fails inside
// the transaction, leaves it live.
TEST_F(WishTaskCreateTest, RefusedCreationKeepsTheEarlierCompletedTask) {
  int64_t first = created(withWish(""));
  sql("UPDATE tasks SET completed = 2 WHERE id = $1", first);
  for (const std::string& fields :
       {std::string(R"(, "repetition_period": "1 day")"), std::string(R"(, "progression_base": 1)"),
        std::string(R"(, "rewards": [{"project_name": "Missing"}])"),
        std::string(R"(, "is_test": true)")}) {
    // Dividing by 100 accepts any 4xx status, since the point here is the surviving task and not
    // the particular error.
    EXPECT_EQ(create(withWish(fields)).status / 100, 4) << fields;
    EXPECT_EQ(column(first, "deleted"), "f") << fields;
  }
  // The earlier task is the only row, so none of the four attempts left a new one behind.
  EXPECT_EQ(count("tasks"), 1);
}

// Calls the API without a signed-in user. The POST is refused, but OPTIONS must succeed because
// browsers send CORS preflight requests without credentials.
TEST_F(TaskCreateTest, UnauthenticatedAndPreflight) {
  EXPECT_EQ(api_.call("POST", "/api/tasks", "{}").status, 401);
  platform::http::Response pre = api_.call("OPTIONS", "/api/tasks");
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(pre.headers.value("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
}

}  // namespace
}  // namespace zentrik::tasks

/*
 * Checks the GET and DELETE routes under /api/tasks from the outside: a test seeds rows in the
 * database, sends requests as a chosen user, then compares status and body and, after a deletion,
 * the stored rows. The trailing string given to the task and subtask helpers is a list of SQL
 * assignments, so a test names just the columns it cares about. The detail and single-record
 * helpers read as alice_, while bob_ supplies rows that must stay out of her answers. Seeding has
 * to come before the request, since the answer reflects the database at that moment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tasks/task_routes_fixture.h"

namespace zentrik::tasks {
namespace {

using platform::OrderedJson;

// Adds readers for the two GET routes to the seeding fixture. They return values, so they use
// EXPECT rather than ASSERT, which needs a void function; after a wrong status listedIds and
// detail therefore still go on to parse the body.
class TaskReadTest : public TaskRoutesTest {
 protected:
  // Keeps the order of the response, so a caller can check sorting by comparing the vector
  // directly.
  std::vector<int64_t> listedIds(int64_t user) {
    platform::http::Response res = as(user, "GET", "/api/tasks");
    EXPECT_EQ(res.status, 200) << res.body;
    std::vector<int64_t> out;
    for (const OrderedJson& t : json(res)) out.push_back(t["id"].get<int64_t>());
    return out;
  }

  // Searches alice_'s list for one record. A missing id counts as a test failure and yields a null
  // value, so the absence of a task has to be checked with listedIds instead.
  OrderedJson listed(int64_t task_id) {
    for (const OrderedJson& t : json(as(alice_, "GET", "/api/tasks"))) {
      if (t["id"] == task_id) return t;
    }
    ADD_FAILURE() << "task " << task_id << " not listed";
    return OrderedJson();
  }

  // Suits requests that should answer 200; refusals go through as() directly so that their status
  // can be compared.
  OrderedJson detail(int64_t task_id) {
    platform::http::Response res = as(alice_, "GET", "/api/tasks/" + std::to_string(task_id));
    EXPECT_EQ(res.status, 200) << res.body;
    return json(res);
  }
};

TEST_F(TaskReadTest, UserWithoutTasksGetsAnEmptyArray) {
  platform::http::Response res = as(alice_, "GET", "/api/tasks");
  EXPECT_EQ(res.status, 200);
  // The raw text is compared because a null body would parse as well; the list must be an empty
  // array followed by a newline.
  EXPECT_EQ(res.body, "[]\n");
  EXPECT_EQ(res.headers.value("Content-Type"), "application/json");
  EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");
}

// Undone tasks come first, highest completed count first and lower id first on a tie: 5, 2, 2, 1,
// 0. Tasks completed today follow, with a set next_show_at before a missing one. The done tasks
// are created first, so plain id order could not produce the expected result.
TEST_F(TaskReadTest, ListPutsUndoneTasksFirstByCountThenIdAndDoneTasksByNextShow) {
  // An SQL assignment, so NOW() is the database's clock and not the test's.
  const std::string today = "last_completed_at = NOW()";
  int64_t done_no_next = task("done, no next show", alice_, today);
  int64_t done_tomorrow =
      task("done, next tomorrow", alice_, today + ", next_show_at = NOW() + interval '1 day'");
  int64_t two_a = task("two a", alice_, "completed = 2");
  // Completed on an earlier day, so it counts as undone again and is placed by its count of 1,
  // between the tasks with 2 and the one with 0.
  int64_t yesterday = task("done yesterday, shows today", alice_,
                           "completed = 1, last_completed_at = NOW() - interval '1 day', "
                           "next_show_at = NOW()");
  int64_t five = task("five", alice_, "completed = 5");
  int64_t two_b = task("two b", alice_, "completed = 2");
  int64_t never = task("never", alice_);
  // This task, the subtask and Bob's task must all be absent. Their ids are not kept, because the
  // exact vector comparison already fails on an extra entry.
  task("deleted", alice_, "deleted = TRUE");
  subtask(five, "a subtask", alice_);
  task("bob's", bob_);

  EXPECT_EQ(listedIds(alice_), (std::vector<int64_t>{five, two_a, two_b, yesterday, never,
                                                     done_tomorrow, done_no_next}));
}

// Two rewards on Sport must give its name once, and a project that is itself deleted still shows
// its name. A deleted subtask adds neither to subtasks_count, which stays 1, nor to project_names.
// The reward_message is stored but is not part of a list record.
TEST_F(TaskReadTest, ListRecordHoldsCountsNamesAndDraftInFieldOrder) {
  int64_t sport = project("Sport", alice_);
  int64_t old = project("Old", alice_, /*deleted=*/true);
  // The period is stored as '1 week' and is expected back as "7 days", the way PostgreSQL prints
  // such an interval.
  int64_t t = task("Run", alice_,
                   "completed = 3, progression_base = 5, repetition_period = '1 week', "
                   "wishlist_id = 7, config_id = 8, purchase_config_id = 9, "
                   "reward_policy = 'general', group_name = 'Health', reward_message = 'hidden', "
                   "last_completed_at = '2024-03-10T07:05:09.25Z', "
                   "next_show_at = '2024-03-11T00:00:00Z'");
  reward(t, sport, 0, 10);
  reward(t, sport, 1, 5);
  reward(t, old, 2, 1);
  int64_t live_sub = subtask(t, "Stretch", alice_);
  reward(live_sub, sport, 0, 2);
  int64_t gone_sub = subtask(t, "Gone", alice_, "deleted = TRUE");
  reward(gone_sub, project("OnlyOnDeletedSubtask", alice_), 0, 1);
  sql("INSERT INTO task_drafts (task_id, user_id, progression_value, auto_complete) "
      "VALUES ($1, $2, 2.5, TRUE)",
      t, alice_);

  OrderedJson got = listed(t);
  // The order of project names is not part of the contract tested here, so they are sorted first.
  // Assigning to the existing key leaves its place among the fields unchanged.
  std::vector<std::string> names = got["project_names"].get<std::vector<std::string>>();
  std::sort(names.begin(), names.end());
  got["project_names"] = names;
  // Parsing and dumping the expected text removes its line breaks but keeps the key order, so the
  // string comparison also checks the order of the fields.
  EXPECT_EQ(got.dump(),
            OrderedJson::parse(R"({"id":)" + std::to_string(t) + R"(,"name":"Run","completed":3,
      "last_completed_at":"2024-03-10T07:05:09.25Z","next_show_at":"2024-03-11T00:00:00Z",
      "progression_base":5,"repetition_period":"7 days","wishlist_id":7,"config_id":8,
      "purchase_config_id":9,"reward_policy":"general","project_names":["Old","Sport"],
      "group_name":"Health","subtasks_count":1,"has_progression":true,"auto_complete":true,
      "draft_progression_value":2.5})")
                .dump());
}

// An empty group_name is left out just like an unset column, while project_names stays as an empty
// array. The name list passed to keys' comparison is in response order.
TEST_F(TaskReadTest, ListLeavesOutEmptyOptionalsAndWritesEmptyNames) {
  int64_t t = task("Plain", alice_, "group_name = ''");
  OrderedJson got = listed(t);
  EXPECT_EQ(keys(got),
            (std::vector<std::string>{"id", "name", "completed", "project_names", "subtasks_count",
                                      "has_progression", "auto_complete"}));
  EXPECT_EQ(got["project_names"], OrderedJson::array());
  EXPECT_EQ(got["has_progression"], false);
}

// Compares bytes instead of parsed JSON, which would hide differences in escaping, number format
// and the final newline. The counts 3, 2 and 0 fix the order of the three records.
TEST_F(TaskReadTest, ListBodyIsWrittenExactly) {
  int64_t sport = project("Sport", alice_);
  int64_t quoted = task("Say \"hi\" <now> & \\", alice_,
                        "completed = 3, progression_base = 1.5, reward_policy = 'general', "
                        "last_completed_at = '2024-03-10T07:05:09.25Z'");
  reward(quoted, sport, 0, 10);
  // A whole draft value is written as 2, not 2.0, whereas the progression_base of 1.5 keeps its
  // fraction.
  sql("INSERT INTO task_drafts (task_id, user_id, progression_value, auto_complete) "
      "VALUES ($1, $2, 2, TRUE)",
      quoted, alice_);
  int64_t weekly = task("Weekly", alice_,
                        "completed = 2, progression_base = 5, repetition_period = '1 day', "
                        "next_show_at = '2024-03-11T00:00:00Z', group_name = 'Health'");
  subtask(weekly, "part", alice_);
  int64_t plain = task("Plain", alice_, "group_name = ''");

  platform::http::Response res = as(alice_, "GET", "/api/tasks");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body,
            "[{\"id\":" + std::to_string(quoted) +
                ",\"name\":\"Say \\\"hi\\\" \\u003cnow\\u003e \\u0026 \\\\\",\"completed\":3,"
                "\"last_completed_at\":\"2024-03-10T07:05:09.25Z\",\"progression_base\":1.5,"
                "\"reward_policy\":\"general\",\"project_names\":[\"Sport\"],"
                "\"subtasks_count\":0,\"has_progression\":true,\"auto_complete\":true,"
                "\"draft_progression_value\":2},"
                "{\"id\":" +
                std::to_string(weekly) +
                ",\"name\":\"Weekly\",\"completed\":2,\"next_show_at\":\"2024-03-11T00:00:00Z\","
                "\"progression_base\":5,\"repetition_period\":\"1 day\",\"project_names\":[],"
                "\"group_name\":\"Health\",\"subtasks_count\":1,\"has_progression\":true,"
                "\"auto_complete\":false},"
                "{\"id\":" +
                std::to_string(plain) +
                ",\"name\":\"Plain\",\"completed\":0,\"project_names\":[],\"subtasks_count\":0,"
                "\"has_progression\":false,\"auto_complete\":false}]\n");
}

// The draft belongs to bob_ but hangs on alice_'s task. Matching drafts by task alone would make
// auto_complete true and show the value 4 to her.
TEST_F(TaskReadTest, ListShowsOnlyTheUsersOwnDraft) {
  int64_t t = task("Shared draft", alice_);
  sql("INSERT INTO task_drafts (task_id, user_id, progression_value, auto_complete) "
      "VALUES ($1, $2, 4, TRUE)",
      t, bob_);
  OrderedJson got = listed(t);
  EXPECT_EQ(got["auto_complete"], false);
  EXPECT_FALSE(got.contains("draft_progression_value"));
}

// Fills every section of the detail at once, with rows inserted out of order and some deleted ones
// mixed in, then checks the answer section by section.
TEST_F(TaskReadTest, DetailHoldsEverythingTheFormNeeds) {
  int64_t sport = project("Sport", alice_);
  int64_t health = project("Health", alice_);
  int64_t w = wish("Bike", alice_);
  int64_t config = id(
      sql("INSERT INTO configs (user_id, words_count, max_cards) VALUES ($1, 10, 3) RETURNING id",
          alice_));
  // This test creates no dictionaries; 4 and 6 are simply link values that must come back as
  // stored.
  sql("INSERT INTO config_dictionaries (config_id, dictionary_id) VALUES ($1, 4), ($1, 6)", config);
  int64_t purchase =
      id(sql("INSERT INTO purchase_configs (user_id) VALUES ($1) RETURNING id", alice_));
  int64_t food = shoppingBoard("Food", alice_);
  int64_t gone = shoppingBoard("Gone", alice_, /*deleted=*/true);
  // A NULL group_name is left out of the board record, while an empty string is written as "". The
  // deleted board is still expected along with its name.
  sql("INSERT INTO purchase_config_boards (purchase_config_id, board_id, group_name) "
      "VALUES ($1, $2, NULL), ($1, $3, '')",
      purchase, food, gone);

  // The ${0} placeholder must come back as stored, not filled in. The repetition_date is returned
  // as the same text, '3 week'.
  int64_t t = task("Run", alice_,
                   "reward_message = 'Ran ${0}', progression_base = 5, repetition_date = '3 week', "
                   "wishlist_id = " +
                       std::to_string(w) + ", config_id = " + std::to_string(config) +
                       ", purchase_config_id = " + std::to_string(purchase) +
                       ", reward_policy = 'personal', group_name = 'Fit', completed = 2");
  // Position 1 is inserted before position 0, so the expected order r0, r1 can come from the
  // position but not from the id.
  int64_t r1 = reward(t, sport, 1, 3);
  int64_t r0 = reward(t, health, 0, 10, true);
  // Inserted in reverse as well: First has position 1 and must precede Second with position 2.
  int64_t second = subtask(t, "Second", alice_, "position = 2, reward_message = '$subtaskName'");
  int64_t first = subtask(t, "First", alice_, "position = 1");
  int64_t deleted_sub = subtask(t, "Deleted", alice_, "deleted = TRUE");
  int64_t second_reward = reward(second, sport, 0, 1);
  int64_t draft =
      id(sql("INSERT INTO task_drafts (task_id, user_id, progression_value, "
             "auto_complete) VALUES ($1, $2, 7, TRUE) RETURNING id",
             t, alice_));
  // The draft also names the deleted subtask, which must not appear in draft_subtasks.
  sql("INSERT INTO task_draft_subtasks (task_draft_id, subtask_id) VALUES ($1, $2), ($1, $3)",
      draft, second, deleted_sub);

  OrderedJson d = detail(t);
  // The vector comparison covers both which sections are present and their order.
  EXPECT_EQ(keys(d),
            (std::vector<std::string>{"task", "rewards", "subtasks", "wishlist_info", "words_count",
                                      "max_cards", "dictionary_ids", "purchase_boards",
                                      "draft_progression_value", "draft_subtasks"}));
  const std::string ts = std::to_string(t);
  // The task record here does not carry the summary values of the list: project_names is null,
  // subtasks_count is 0 and has_progression is false, although the task has rewards, subtasks and
  // a progression_base. The auto_complete flag does follow the draft.
  EXPECT_EQ(d["task"].dump(),
            OrderedJson::parse(R"({"id":)" + ts + R"(,"name":"Run","completed":2,
      "reward_message":"Ran ${0}","progression_base":5,"repetition_date":"3 week",
      "wishlist_id":)" + std::to_string(w) +
                               R"(,"config_id":)" + std::to_string(config) +
                               R"(,"purchase_config_id":)" + std::to_string(purchase) +
                               R"(,"reward_policy":"personal","project_names":null,
      "group_name":"Fit","subtasks_count":0,"has_progression":false,"auto_complete":true})")
                .dump());
  EXPECT_EQ(d["rewards"].dump(),
            OrderedJson::parse("[{\"id\":" + std::to_string(r0) +
                               ",\"position\":0,\"project_name\":\"Health\",\"value\":10,"
                               "\"use_progression\":true},{\"id\":" +
                               std::to_string(r1) +
                               ",\"position\":1,\"project_name\":\"Sport\",\"value\":3,"
                               "\"use_progression\":false}]")
                .dump());
  // ASSERT stops the test here, since the lines below index both elements.
  ASSERT_EQ(d["subtasks"].size(), 2u);
  EXPECT_EQ(d["subtasks"][0]["task"]["id"], first);
  EXPECT_EQ(d["subtasks"][0]["rewards"], OrderedJson::array());
  // Position is written for a subtask inside its parent's detail. No reward_message was set on
  // this one, so that key is missing.
  EXPECT_EQ(keys(d["subtasks"][0]["task"]),
            (std::vector<std::string>{"id", "name", "completed", "position", "project_names",
                                      "subtasks_count", "has_progression", "auto_complete"}));
  EXPECT_EQ(d["subtasks"][1]["task"]["reward_message"], "$subtaskName");
  // The parent's progression_base of 5 is not passed down to its subtasks.
  EXPECT_FALSE(d["subtasks"][1]["task"].contains("progression_base"));
  ASSERT_EQ(d["subtasks"][1]["rewards"].size(), 1u);
  EXPECT_EQ(d["subtasks"][1]["rewards"][0]["id"], second_reward);
  // The wish has no conditions, so it counts as unlocked.
  EXPECT_EQ(d["wishlist_info"].dump(), OrderedJson::parse(R"({"id":)" + std::to_string(w) +
                                                          R"(,"name":"Bike","unlocked":true})")
                                           .dump());
  EXPECT_EQ(d["words_count"], 10);
  EXPECT_EQ(d["max_cards"], 3);
  // Sorted because the order of the ids is not fixed by this test; the boards below go into a set
  // for the same reason.
  std::vector<int64_t> dictionaries = d["dictionary_ids"].get<std::vector<int64_t>>();
  std::sort(dictionaries.begin(), dictionaries.end());
  EXPECT_EQ(dictionaries, (std::vector<int64_t>{4, 6}));
  std::set<std::string> boards;
  for (const OrderedJson& b : d["purchase_boards"]) boards.insert(b.dump());
  EXPECT_EQ(boards, (std::set<std::string>{
                        "{\"board_id\":" + std::to_string(food) + ",\"board_name\":\"Food\"}",
                        "{\"board_id\":" + std::to_string(gone) +
                            ",\"board_name\":\"Gone\",\"group_name\":\"\"}"}));
  EXPECT_EQ(d["draft_progression_value"], 7);
  EXPECT_EQ(d["draft_subtasks"].dump(), "[{\"subtask_id\":" + std::to_string(second) + "}]");
}

// References that lead nowhere must drop their section without failing the request: the wish is
// soft-deleted and no configuration is created for the id 999999.
TEST_F(TaskReadTest, DetailLeavesOutWhatIsMissing) {
  int64_t gone_wish = wish("Gone", alice_);
  sql("UPDATE wishlist_items SET deleted = TRUE WHERE id = $1", gone_wish);
  int64_t t =
      task("Bare", alice_,
           "wishlist_id = " + std::to_string(gone_wish) + ", config_id = 999999, group_name = ''");
  // A draft row without a value or subtasks adds no draft keys to the detail.
  sql("INSERT INTO task_drafts (task_id, user_id) VALUES ($1, $2)", t, alice_);

  OrderedJson got = detail(t);
  EXPECT_EQ(keys(got), (std::vector<std::string>{"task", "rewards", "subtasks"}));
  EXPECT_EQ(got["rewards"], OrderedJson::array());
  EXPECT_EQ(got["subtasks"], OrderedJson::array());
  EXPECT_FALSE(got["task"].contains("group_name"));
  EXPECT_FALSE(got["task"].contains("repetition_period"));
}

// The wish is tied through wishlist_conditions and task_conditions to a task that has not been
// completed, so it must show as locked. The detail is read from a second task that merely links to
// the wish.
TEST_F(TaskReadTest, DetailShowsALockedWish) {
  int64_t w = wish("Bike", alice_);
  int64_t blocker = task("Save money", alice_);
  int64_t condition =
      id(sql("INSERT INTO task_conditions (task_id) VALUES ($1) RETURNING id", blocker));
  sql("INSERT INTO wishlist_conditions (wishlist_item_id, task_condition_id, display_order) "
      "VALUES ($1, $2, 0)",
      w, condition);
  int64_t t = task("Buy bike", alice_, "wishlist_id = " + std::to_string(w));
  EXPECT_EQ(detail(t)["wishlist_info"]["unlocked"], false);
}

// Another user's task and a deleted one answer exactly like an unknown id, so the response does
// not reveal that they exist.
TEST_F(TaskReadTest, DetailRefusals) {
  int64_t bobs = task("Bob's", bob_);
  int64_t deleted = task("Deleted", alice_, "deleted = TRUE");
  struct Case {
    std::string path;
    int status;
    std::string error;
  };
  // 999999 is a well-formed id without a row, hence 404. The twenty-digit number does not fit in
  // 64 bits, whose signed maximum is 9223372036854775807, so it is refused as malformed with 400.
  for (const Case& c : std::vector<Case>{
           {"/api/tasks/" + std::to_string(bobs), 404, "Task not found"},
           {"/api/tasks/" + std::to_string(deleted), 404, "Task not found"},
           {"/api/tasks/999999", 404, "Task not found"},
           {"/api/tasks/99999999999999999999", 400, "Invalid task ID"},
           {"/api/tasks/abc", 400, "Invalid task ID"},
       }) {
    platform::http::Response res = as(alice_, "GET", c.path);
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_EQ(error(res), c.error) << c.path;
  }
  // Sent without a user, so authentication must answer before the task is looked up.
  EXPECT_EQ(api_.call("GET", "/api/tasks/1").status, 401);
}

TEST_F(TaskReadTest, SubtaskAnswersItsOwnDetailAlsoAfterItsParentIsDeleted) {
  int64_t parent = task("Parent", alice_);
  int64_t child = subtask(parent, "Child", alice_, "position = 4");
  EXPECT_EQ(detail(child)["task"]["name"], "Child");
  // The stored position of 4 is left out when the subtask is read on its own, unlike in its
  // parent's detail.
  EXPECT_FALSE(detail(child)["task"].contains("position"));

  EXPECT_EQ(as(alice_, "DELETE", "/api/tasks/" + std::to_string(parent)).status, 200);
  EXPECT_EQ(detail(child)["task"]["id"], child);
  // Deleting the parent does not cascade: the child's own flag stays false, which the database
  // prints as "f".
  EXPECT_EQ(value("SELECT deleted FROM tasks WHERE id = $1", child), "f");
}

TEST_F(TaskReadTest, DeletionSoftDeletesOneRowAndRepeats) {
  int64_t sport = project("Sport", alice_);
  int64_t t = task("Once", alice_);
  reward(t, sport, 0, 1);
  sql("INSERT INTO task_drafts (task_id, user_id) VALUES ($1, $2)", t, alice_);
  const std::string path = "/api/tasks/" + std::to_string(t);

  // The second round hits a row that is already deleted and must get the same 200 and body, so a
  // client may repeat the request.
  for (int round = 0; round < 2; ++round) {
    platform::http::Response res = as(alice_, "DELETE", path);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "{\"message\":\"Task deleted successfully\",\"success\":true}\n");
  }
  EXPECT_EQ(value("SELECT deleted FROM tasks WHERE id = $1", t), "t");
  // Only the task's flag changes; its reward and draft rows stay in place.
  EXPECT_EQ(count("reward_configs"), 1);
  EXPECT_EQ(count("task_drafts"), 1);
  EXPECT_TRUE(listedIds(alice_).empty());
  EXPECT_EQ(as(alice_, "GET", path).status, 404);
}

TEST_F(TaskReadTest, DeletionRefusesOthersTasksAndBadIds) {
  int64_t bobs = task("Bob's", bob_);
  platform::http::Response res = as(alice_, "DELETE", "/api/tasks/" + std::to_string(bobs));
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(error(res), "Task not found");
  // The status alone would not show whether the row was touched, so the stored flag is checked
  // too.
  EXPECT_EQ(value("SELECT deleted FROM tasks WHERE id = $1", bobs), "f");
  EXPECT_EQ(as(alice_, "DELETE", "/api/tasks/999999").status, 404);
  EXPECT_EQ(error(as(alice_, "DELETE", "/api/tasks/x1")), "Invalid task ID");
}

TEST_F(TaskReadTest, InstantsAreWrittenInTheConfiguredZone) {
  ::setenv("TIMEZONE", "Europe/Moscow", 1);
  int64_t t = task("Zoned", alice_, "last_completed_at = '2024-03-10T07:05:09Z'");
  // The zone variable has to be set while this request runs. It is removed before the comparison
  // so that later tests do not inherit it.
  OrderedJson got = listed(t);
  ::unsetenv("TIMEZONE");
  // 07:05:09 UTC is 10:05:09 in Moscow, and the offset is written as +03:00 instead of Z.
  EXPECT_EQ(got["last_completed_at"], "2024-03-10T10:05:09+03:00");
}

}  // namespace
}  // namespace zentrik::tasks

/*
 * Sends wishlist read requests to the routes over freshly inserted rows and checks what each
 * caller gets back: the personal list, the completed list, one wish by id, and the weeks estimate.
 * Each test inserts projects, earned points, tasks and wishes through the fixture helpers, keeps
 * the returned ids, then requests as one of three users and compares the answer with those ids.
 * The estimates follow one calculation, the points still missing divided by the project's weekly
 * goal, so changing a goal or an earned amount in a setup changes the expected text. Rows that are
 * deleted, finished or owned by someone else are mixed in to prove that they stay out of the
 * results.
 */
#include <string>
#include <vector>

#include "wishlist/wishlist_fixture.h"

namespace zentrik::wishlist {
namespace {

using platform::OrderedJson;

TEST_F(WishlistRoutesTest, PersonalListOrdersWishesAndShowsProgress) {
  const int64_t sport = project("Sport", alice_);
  const int64_t reading = project("Reading", alice_);
  // With 40 points earned and a goal of 20 a week, a condition of 100 points lacks 60, and 60 / 20
  // gives 3 weeks. A condition of 30 is already met.
  weeklyGoal(sport, 20);
  earn(sport, alice_, 40);

  // This wish and the third one both cost 10, so only the id decides between them; keep their
  // insertion order.
  const int64_t u1 = wish("priced 10", alice_, "price = 10");
  const int64_t u2 = wish("no price", alice_);
  const int64_t u3 = wish("priced 10 later", alice_, "price = 10, image_path = ''");
  const int64_t u4 = wish("done task", alice_, "price = 5");
  // A deleted task counts as a met condition, so this wish lands among the unlocked ones and is
  // sorted there by its price of 5.
  taskCondition(u4, task("Finished", alice_, "deleted = TRUE"), alice_);

  // This wish and the half-met one below both lack 60 points, so they tie at 3 weeks and the lower
  // id goes first. The wish without a goal is inserted between them yet must come ahead of both.
  const int64_t l2 = wish("three weeks", alice_);
  pointCondition(l2, sport, 100, alice_);
  const int64_t l3 = wish("no goal", alice_);
  const int64_t l3_condition = pointCondition(l3, reading, 50, std::nullopt);
  const int64_t m = wish("one met one not", alice_);
  // The met condition has the lower display order, yet the response must put the unmet one first.
  const int64_t met = pointCondition(m, sport, 30, alice_, 0);
  const int64_t unmet = pointCondition(m, sport, 100, alice_, 1);
  const int64_t l1 = wish("waits for a task", alice_);
  const int64_t run = task("Run", alice_);
  taskCondition(l1, run, alice_);
  const int64_t linked = task("Buy it", alice_, "next_show_at = '2030-01-02 03:04:05+00'");
  // Four tasks point at the same wish. The caller's own becomes linked_task, and of the other
  // three only Bob's is counted: one has been completed and one is deleted.
  sql("UPDATE tasks SET wishlist_id = $1 WHERE id IN ($2, $3, $4, $5)", l1, linked,
      task("Bob's", bob_), task("Carol's done", carol_, "completed = 2"),
      task("Gone", carol_, "deleted = TRUE"));

  // Of these four rows the first two make completed_count 2. A rejected wish is counted as
  // completed too, while Bob's belongs to another list.
  wish("completed", alice_, "completed = TRUE, price = 20");
  wish("rejected", alice_, "completed = TRUE, rejected = TRUE, price = 30");
  wish("deleted", alice_, "deleted = TRUE");
  wish("bob's", bob_);

  auto res = as(alice_, "GET", "/api/wishlist");
  ASSERT_EQ(res.status, 200) << testing::bodyText(res);
  OrderedJson body = json(res);
  EXPECT_EQ(keys(body), (std::vector<std::string>{"unlocked", "locked", "completed_count"}));
  // A missing price sorts before the lowest one: none, 5, 10, 10.
  EXPECT_EQ(ids(body["unlocked"]), (std::vector<int64_t>{u2, u4, u1, u3}));
  // Waiting for points (no goal this week first, then equal values by id), then for a task.
  EXPECT_EQ(ids(body["locked"]), (std::vector<int64_t>{l3, l2, m, l1}));
  EXPECT_EQ(body["completed_count"], 2);

  // The exact key list shows that unset price, image, link and group are left out, not written as
  // null.
  EXPECT_EQ(keys(find(body["unlocked"], u2)),
            (std::vector<std::string>{"id", "name", "unlocked", "completed", "rejected"}));
  // An empty image path is not the same as an unset one: the list keeps the key with an empty
  // string, whereas the single-wish view drops it.
  EXPECT_EQ(find(body["unlocked"], u3)["image_url"], "");
  EXPECT_FALSE(find(body["unlocked"], u4).contains("unlock_conditions"));

  OrderedJson three = find(body["locked"], l2);
  const OrderedJson& c = three["unlock_conditions"][0];
  EXPECT_EQ(c["type"], "project_points");
  EXPECT_EQ(c["project_name"], "Sport");
  EXPECT_EQ(c["current_points"], 40);
  EXPECT_EQ(c["required_points"], 100);
  EXPECT_EQ(c["weeks_text"], "3 недели");
  EXPECT_EQ(c["user_id"], alice_);
  EXPECT_EQ(three["first_locked_condition"], c);
  EXPECT_EQ(three["locked_conditions_count"], 1);
  // The key tells how many unmet conditions remain after the first, so with a single one it is
  // absent.
  EXPECT_FALSE(three.contains("more_locked_conditions"));

  OrderedJson infinite = find(body["locked"], l3);
  EXPECT_EQ(infinite["unlock_conditions"][0]["weeks_text"], "∞ недель");
  EXPECT_EQ(infinite["unlock_conditions"][0]["user_id"], alice_) << "a condition without owner";
  EXPECT_EQ(infinite["unlock_conditions"][0]["id"], l3_condition);

  OrderedJson mixed = find(body["locked"], m);
  EXPECT_EQ(ids(mixed["unlock_conditions"]), (std::vector<int64_t>{unmet, met}));
  // A met condition has no weeks left, which gives empty text, not a zero.
  EXPECT_EQ(mixed["unlock_conditions"][1]["weeks_text"], "");
  EXPECT_EQ(mixed["first_locked_condition"]["id"], unmet);
  EXPECT_EQ(mixed["locked_conditions_count"], 1);

  OrderedJson waiting = find(body["locked"], l1);
  EXPECT_EQ(waiting["unlock_conditions"][0]["task_name"], "Run");
  EXPECT_EQ(waiting["unlock_conditions"][0]["task_completed"], false);
  EXPECT_EQ(
      waiting["linked_task"],
      OrderedJson::parse(R"({"id":)" + std::to_string(linked) +
                         R"(,"name":"Buy it","completed":0,"next_show_at":"2030-01-02T03:04:05Z",)"
                         R"("user_id":)" +
                         std::to_string(alice_) + "}"));
  EXPECT_EQ(waiting["tasks_count"], 1) << "Bob's never-completed task only";

  // Carol has tasks but no wishes. Comparing the raw body fixes empty arrays in place of null, and
  // the closing newline.
  auto empty = as(carol_, "GET", "/api/wishlist");
  EXPECT_EQ(testing::bodyText(empty), "{\"unlocked\":[],\"locked\":[],\"completed_count\":0}\n");
}

TEST_F(WishlistRoutesTest, EachWishOfAListGetsTheFiguresOfItsOwnConditions) {
  // The list reads the figures of all its wishes together; none may take another's.
  const int64_t sport = project("Sport", alice_);
  weeklyGoal(sport, 10);
  // The last argument is the age of the points in days. All three amounts sum to 70, the last 30
  // days hold 60, and today holds 40.
  earn(sport, alice_, 10, 60);
  earn(sport, alice_, 20, 10);
  earn(sport, alice_, 40);
  earn(sport, bob_, 1000);  // bob's node on alice's project counts for nobody
  auto days_ago = [&](int days) {
    // The database works out the date, so it agrees with the clock that its own CURRENT_DATE uses.
    // The cast makes the parameter an integer; a date minus a date would give a number of days
    // instead of a date.
    return sql("SELECT (CURRENT_DATE - $1::int)::text", days)[0][0].as<std::string>();
  };

  const int64_t all = wish("since ever", alice_);
  pointCondition(all, sport, 100, alice_);
  const int64_t month = wish("since a month", alice_);
  pointCondition(month, sport, 100, alice_, 0, days_ago(30));
  const int64_t today = wish("since today", alice_);
  pointCondition(today, sport, 100, alice_, 0, days_ago(0));
  const int64_t bobs = wish("counted for bob", alice_);
  pointCondition(bobs, sport, 100, bob_);
  const int64_t buy_all = task("Buy all", alice_);
  const int64_t buy_month = task("Buy month", alice_);
  // One wish gets only the caller's task and the other also gets Bob's, so a mix-up between wishes
  // would show in linked_task or tasks_count.
  sql("UPDATE tasks SET wishlist_id = $1 WHERE id = $2", all, buy_all);
  sql("UPDATE tasks SET wishlist_id = $1 WHERE id IN ($2, $3)", month, buy_month,
      task("Bob's", bob_));

  auto res = as(alice_, "GET", "/api/wishlist");
  ASSERT_EQ(res.status, 200) << testing::bodyText(res);
  OrderedJson locked = json(res)["locked"];
  struct Case {
    int64_t wish;
    double points;
    const char* weeks;
  };
  // At 10 points a week, the missing 30, 40 and 60 points give 3, 4 and 6 weeks. The last two also
  // cover the change of the Russian noun form between 4 and 6.
  for (const Case& c : std::vector<Case>{{all, 70, "3 недели"},
                                         {month, 60, "4 недели"},
                                         {today, 40, "6 недель"},
                                         // No goal of bob's own on alice's project.
                                         {bobs, 0, "∞ недель"}}) {
    const OrderedJson condition = find(locked, c.wish)["unlock_conditions"][0];
    EXPECT_EQ(condition["current_points"], c.points) << c.wish;
    EXPECT_EQ(condition["weeks_text"], c.weeks) << c.wish;
  }
  EXPECT_EQ(find(locked, all)["linked_task"]["id"], buy_all);
  EXPECT_FALSE(find(locked, all).contains("tasks_count"));
  EXPECT_EQ(find(locked, month)["linked_task"]["id"], buy_month);
  EXPECT_EQ(find(locked, month)["tasks_count"], 1);
  EXPECT_FALSE(find(locked, today).contains("linked_task"));
}

// The order is the reverse of the unlocked list, with the missing price last: 30, 20, none.
// Rejected wishes belong here; open and deleted ones do not, even at higher prices.
TEST_F(WishlistRoutesTest, CompletedListIsHighestPriceFirst) {
  const int64_t twenty = wish("twenty", alice_, "completed = TRUE, price = 20");
  const int64_t rejected = wish("thirty", alice_, "completed = TRUE, rejected = TRUE, price = 30");
  const int64_t none = wish("no price", alice_, "completed = TRUE");
  wish("open", alice_, "price = 100");
  wish("gone", alice_, "completed = TRUE, deleted = TRUE, price = 50");

  auto res = as(alice_, "GET", "/api/wishlist/completed");
  ASSERT_EQ(res.status, 200);
  OrderedJson body = json(res);
  EXPECT_EQ(ids(body), (std::vector<int64_t>{rejected, twenty, none}));
  EXPECT_EQ(body[0]["rejected"], true);
  EXPECT_EQ(body[0]["completed"], true);
  EXPECT_EQ(testing::bodyText(as(bob_, "GET", "/api/wishlist/completed")), "[]\n");
}

TEST_F(WishlistRoutesTest, ListBodiesAreWrittenExactly) {
  // Quotes, angle brackets, ampersands and a backslash are put into the stored text because
  // parsing the response would hide how they were escaped.
  const int64_t sport = project("Sport \"<1>\"", alice_);
  earn(sport, alice_, 2.25);
  const int64_t open = wish("Tea \"<green>\" & \\", alice_,
                            "price = 12.5, image_path = 'http://img/a.png?x=1&y=2', link = '', "
                            "group_name = 'Drinks'");
  // Here the compiler turns the escape into the real line separator character. In the raw strings
  // below the same letters stay a literal backslash sequence, which is what the response must
  // contain.
  const int64_t locked = wish("Bike\u2028", alice_, "group_name = ''");
  const int64_t points =
      pointCondition(locked, sport, 50.5, std::nullopt, 0, std::string("2024-01-01"));
  const int64_t run = task("Run", alice_, "next_show_at = '2030-01-02 03:04:05.5+00'");
  // Both conditions are unmet, and the task comes first in the response although its display order
  // is 1 and that of the points is 0.
  const int64_t on_task = taskCondition(locked, run, alice_, 1);
  const int64_t linked = task("Buy \"it\"", alice_, "completed = 2");
  sql("UPDATE tasks SET wishlist_id = $1 WHERE id IN ($2, $3)", locked, linked,
      task("Bob's", bob_));
  const int64_t done = wish("Done", alice_, "completed = TRUE, price = 0.1");
  const int64_t rejected = wish("No", alice_, "completed = TRUE, rejected = TRUE, price = 3");

  const std::string a = std::to_string(alice_);
  const std::string points_condition =
      R"({"id":)" + std::to_string(points) + R"(,"type":"project_points","project_id":)" +
      std::to_string(sport) +
      R"(,"project_name":"Sport \"\u003c1\u003e\"","required_points":50.5,)"
      R"("start_date":"2024-01-01","display_order":0,"current_points":2.25,"user_id":)" +
      a + R"(,"weeks_text":"∞ недель"})";
  // The task has a next_show_at, but the list leaves it out of the condition; the single-wish view
  // includes it.
  const std::string task_condition =
      R"({"id":)" + std::to_string(on_task) + R"(,"type":"task_completion","task_id":)" +
      std::to_string(run) +
      R"(,"task_name":"Run","display_order":1,"task_completed":false,"user_id":)" + a + "}";
  // Key order, escapes and number formats are all part of this comparison. An empty link is
  // written, while the empty group name of the locked wish is omitted, as is the linked task's
  // unset next_show_at. Two unmet conditions give more_locked_conditions 1.
  const std::string want =
      R"({"unlocked":[{"id":)" + std::to_string(open) +
      R"(,"name":"Tea \"\u003cgreen\u003e\" \u0026 \\","price":12.5,)"
      R"("image_url":"http://img/a.png?x=1\u0026y=2","link":"","unlocked":true,)"
      R"("completed":false,"rejected":false,"group_name":"Drinks"}],"locked":[{"id":)" +
      std::to_string(locked) +
      R"(,"name":"Bike\u2028","unlocked":false,"completed":false,"rejected":false,)"
      R"("first_locked_condition":)" +
      task_condition + R"(,"more_locked_conditions":1,"locked_conditions_count":2,)" +
      R"("unlock_conditions":[)" + task_condition + "," + points_condition +
      R"(],"linked_task":{"id":)" + std::to_string(linked) +
      R"(,"name":"Buy \"it\"","completed":2,"user_id":)" + a +
      R"(},"tasks_count":1}],"completed_count":2})"
      "\n";
  auto res = as(alice_, "GET", "/api/wishlist");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, want);

  auto completed = as(alice_, "GET", "/api/wishlist/completed");
  ASSERT_EQ(completed.status, 200);
  // Whole prices carry no decimal part, and a completed wish is reported as unlocked.
  EXPECT_EQ(completed.body,
            R"([{"id":)" + std::to_string(rejected) +
                R"(,"name":"No","price":3,"unlocked":true,"completed":true,"rejected":true},)"
                R"({"id":)" +
                std::to_string(done) +
                R"(,"name":"Done","price":0.1,"unlocked":true,"completed":true,)"
                R"("rejected":false}])"
                "\n");
}

TEST_F(WishlistRoutesTest, SingleWishViewForOwnersAndMembers) {
  const int64_t shared = board(bob_);
  member(shared, alice_);
  const int64_t sport = project("Sport", alice_);
  earn(sport, alice_, 7);
  const int64_t w = wish("board wish", bob_, "image_path = '/uploads/wishlist/2/a.jpg'");
  // Bob owns the wish and Alice is its author, which lets the checks below tell ownership,
  // authorship and board membership apart.
  sql("UPDATE wishlist_items SET board_id = $1, author_id = $2 WHERE id = $3", shared, alice_, w);
  const int64_t points_id = pointCondition(w, sport, 10, alice_, 0);
  const int64_t bobs_task = task("Bob runs", bob_, "next_show_at = '2031-05-06 07:08:09+00'");
  const int64_t task_id = taskCondition(w, bobs_task, std::nullopt, 1);
  sql("UPDATE tasks SET wishlist_id = $1 WHERE id = $2", w, task("Alice buys", alice_));

  auto res = as(alice_, "GET", "/api/wishlist/" + std::to_string(w));
  ASSERT_EQ(res.status, 200) << testing::bodyText(res);
  OrderedJson item = json(res);
  // An uploaded image gets a t parameter whose value is not fixed, so only the start of the URL is
  // compared; rfind with position 0 tests for a prefix. The external URL further down must come
  // back unchanged.
  EXPECT_EQ(item["image_url"].get<std::string>().rfind("/uploads/wishlist/2/a.jpg?t=", 0), 0u);
  EXPECT_EQ(item["unlocked"], false);
  EXPECT_EQ(ids(item["unlock_conditions"]), (std::vector<int64_t>{task_id, points_id}));
  const OrderedJson& t = item["unlock_conditions"][0];
  EXPECT_EQ(t["user_id"], bob_) << "an ownerless condition counts for the wish's user here";
  EXPECT_EQ(t["task_next_show_at"], "2031-05-06T07:08:09Z");
  EXPECT_EQ(item["unlock_conditions"][1]["current_points"], 7);
  EXPECT_EQ(item["unlock_conditions"][1]["weeks_text"], "∞ недель");
  EXPECT_EQ(item["linked_task"]["name"], "Alice buys");
  EXPECT_FALSE(item.contains("first_locked_condition"));

  EXPECT_EQ(as(bob_, "GET", "/api/wishlist/" + std::to_string(w)).status, 200);
  auto outsider = as(carol_, "GET", "/api/wishlist/" + std::to_string(w));
  EXPECT_EQ(outsider.status, 403);
  EXPECT_EQ(error(outsider), "Access denied");

  sql("UPDATE wishlist_items SET image_path = 'https://example.com/a.png' WHERE id = $1", w);
  EXPECT_EQ(json(as(bob_, "GET", "/api/wishlist/" + std::to_string(w)))["image_url"],
            "https://example.com/a.png");
  sql("UPDATE wishlist_items SET image_path = '' WHERE id = $1", w);
  EXPECT_FALSE(json(as(bob_, "GET", "/api/wishlist/" + std::to_string(w))).contains("image_url"));

  // Without the board Alice loses access although she is still the author, while Bob keeps it as
  // the owner. The steps from here on change the same wish, so their order matters.
  sql("UPDATE wishlist_boards SET deleted = TRUE WHERE id = $1", shared);
  EXPECT_EQ(as(alice_, "GET", "/api/wishlist/" + std::to_string(w)).status, 403);
  EXPECT_EQ(as(bob_, "GET", "/api/wishlist/" + std::to_string(w)).status, 200);

  sql("UPDATE wishlist_items SET deleted = TRUE WHERE id = $1", w);
  struct Case {
    std::string path;
    int status;
    std::string message;
  };
  // Deletion hides the wish even from its owner. A number too large for 32 bits is still a valid
  // id that matches nothing, hence 404, while text is refused with 400.
  for (const Case& c : std::vector<Case>{{std::to_string(w), 404, "Wishlist item not found"},
                                         {"99999999999", 404, "Wishlist item not found"},
                                         {"abc", 400, "Invalid wishlist ID"}}) {
    auto r = as(bob_, "GET", "/api/wishlist/" + c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(error(r), c.message) << c.path;
  }
}

TEST_F(WishlistRoutesTest, WeeksCalculationForTheCallerOrABoardMate) {
  const int64_t sport = project("Sport", alice_);
  const int64_t reading = project("Reading", alice_);
  const int64_t bobs_chess = project("Chess", bob_);
  weeklyGoal(sport, 20);
  earn(sport, alice_, 40, 10);
  weeklyGoal(bobs_chess, 25);
  earn(bobs_chess, bob_, 50, 10);
  const int64_t shared = board(alice_);
  member(shared, bob_);

  struct Case {
    std::string body;
    std::string weeks;
  };
  const std::string p = std::to_string(sport);
  // On Sport 60 points are missing at 20 a week, so 3 weeks. A start date in 2999 discards the
  // earned 40, and 100 / 20 gives 5, while an unreadable date is ignored. On Bob's project 50
  // missing at 25 a week gives 2. A user who shares no board with the caller, or an impossible id,
  // falls back to the caller's own points.
  const std::vector<Case> cases = {
      {R"({"project_id":)" + p + R"(,"required_points":100})", "3 недели"},
      {R"({"project_id":)" + p + R"(,"required_points":40})", ""},
      {R"({"project_id":)" + std::to_string(reading) + R"(,"required_points":40})", "∞ недель"},
      {R"({"project_id":)" + p + R"(,"required_points":100,"start_date":"2999-01-01"})",
       "5 недель"},
      {R"({"project_id":)" + p + R"(,"required_points":100,"start_date":"soon"})", "3 недели"},
      // Bob shares the board, so his points count: on his own project with its goal, while on
      // Alice's project he has no estimate. Carol shares nothing.
      {R"({"project_id":)" + std::to_string(bobs_chess) +
           R"(,"required_points":100,"condition_user_id":)" + std::to_string(bob_) + "}",
       "2 недели"},
      {R"({"project_id":)" + p + R"(,"required_points":100,"condition_user_id":)" +
           std::to_string(bob_) + "}",
       "∞ недель"},
      {R"({"project_id":)" + p + R"(,"required_points":100,"condition_user_id":)" +
           std::to_string(carol_) + "}",
       "3 недели"},
      {R"({"project_id":)" + p + R"(,"required_points":100,"condition_user_id":-4})", "3 недели"},
  };
  for (const Case& c : cases) {
    auto res = as(alice_, "POST", "/api/wishlist/calculate-weeks", c.body);
    ASSERT_EQ(res.status, 200) << c.body;
    EXPECT_EQ(testing::bodyText(res), "{\"weeks_text\":\"" + c.weeks + "\"}\n") << c.body;
  }

  // Another user's project gives no estimate, which would tell that user's weekly goal.
  for (const int64_t caller : {bob_, carol_}) {
    auto res = as(caller, "POST", "/api/wishlist/calculate-weeks",
                  R"({"project_id":)" + p + R"(,"required_points":100})");
    EXPECT_EQ(json(res)["weeks_text"], "∞ недель") << caller;
  }

  sql("UPDATE wishlist_boards SET deleted = TRUE WHERE id = $1", shared);
  // Index 6 is the request for Bob's points on Alice's project, which gave no estimate while the
  // board existed. Now it falls back to Alice's own 3 weeks. Inserting a case before it would
  // shift the index.
  auto res = as(alice_, "POST", "/api/wishlist/calculate-weeks", cases[6].body);
  EXPECT_EQ(json(res)["weeks_text"], "3 недели") << "a deleted board shares nothing";

  auto bad = as(alice_, "POST", "/api/wishlist/calculate-weeks", "[");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(error(bad), "Invalid request body");
}

}  // namespace
}  // namespace zentrik::wishlist

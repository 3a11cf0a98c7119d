/*
 * Checks the board routes that list open wishes, list completed ones and create new ones, as seen
 * by the board's owner, a member and an outsider. The fixture writes wishes, tasks, points and
 * conditions straight into the tables, requests are then sent as a chosen user, and the answers
 * are compared by ID, by key order or, in one test, byte for byte. The creation tests go the other
 * way, from a request to the stored rows and then back through the lists. Much of it turns on
 * whose tasks and points a condition counts, which depends on the condition, the wish's author and
 * the board's owner.
 */
#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/log_capture.h"
#include "wishlist/wishlist_fixture.h"

namespace zentrik::wishlist {
namespace {

using platform::OrderedJson;

// Alice owns the board, Bob is a member, Carol stands outside.
class BoardWishesTest : public WishlistRoutesTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the lines below use its users and helpers.
    WishlistRoutesTest::SetUp();
    board_ = board(alice_);
    member(board_, bob_);
  }

  // A wish on a board: its user is the board's owner, `author` (none: NULL) who added it.
  int64_t boardWish(const std::string& name, int64_t board_id, std::optional<int64_t> author,
                    const std::string& extra = "") {
    // user_id is read from the board's row, so a wish cannot end up with a user other than the
    // board's owner. With an unknown board the SELECT finds nothing and no row is inserted. An
    // empty author is bound as NULL.
    int64_t w = id(
        sql("INSERT INTO wishlist_items (user_id, author_id, board_id, name) SELECT owner_id, $2, "
            "$1, $3 FROM wishlist_boards WHERE id = $1 RETURNING id",
            board_id, author, name));
    // extra is a piece of SQL such as "price = 5, link = ''", pasted as it stands, so tests set
    // just the columns they care about.
    if (!extra.empty()) sql("UPDATE wishlist_items SET " + extra + " WHERE id = $1", w);
    return w;
  }

  std::string items(int64_t board_id) {
    return "/api/wishlist/boards/" + std::to_string(board_id) + "/items";
  }
  std::string completed(int64_t board_id) {
    return "/api/wishlist/boards/" + std::to_string(board_id) + "/completed";
  }

  // (user, has task condition, has score condition, display order) of a wish's conditions.
  std::vector<std::tuple<int64_t, bool, bool, int64_t>> storedConditions(int64_t wish_id) {
    // Sorted by row ID, which is the order of insertion, and not by display_order, so a test sees
    // the stored positions instead of having them sorted away.
    std::vector<std::tuple<int64_t, bool, bool, int64_t>> out;
    for (const auto& r :
         sql("SELECT user_id, task_condition_id IS NOT NULL, score_condition_id IS NOT NULL, "
             "display_order FROM wishlist_conditions WHERE wishlist_item_id = $1 ORDER BY id",
             wish_id)) {
      out.emplace_back(r[0].as<int64_t>(), r[1].as<bool>(), r[2].as<bool>(), r[3].as<int64_t>());
    }
    return out;
  }

  int64_t board_ = 0;
};

TEST_F(BoardWishesTest, OnlyOwnerAndMembersOfALiveBoardReachItsWishes) {
  const int64_t gone = board(alice_, true);
  // Bob is a member here too, so his 404 comes from the state of the board and not from missing
  // access.
  member(gone, bob_);
  const std::string valid = R"({"name":"x"})";
  struct Case {
    int64_t user;
    std::string method, target, body;
    int status;
    std::string error;
  };
  // 99999999999 does not fit 32 bits but is still a well-formed number, so it must give 404 like
  // any unknown board and not 400. "1.5" is not a whole number and counts as invalid.
  const std::vector<Case> cases = {
      {alice_, "GET", "/api/wishlist/boards/abc/items", "", 400, "Invalid board ID"},
      {alice_, "GET", "/api/wishlist/boards/1.5/completed", "", 400, "Invalid board ID"},
      {alice_, "POST", "/api/wishlist/boards/abc/items", valid, 400, "Invalid board ID"},
      {alice_, "GET", items(gone), "", 404, "Board not found"},
      {bob_, "GET", completed(gone), "", 404, "Board not found"},
      {bob_, "POST", items(gone), valid, 404, "Board not found"},
      {alice_, "GET", "/api/wishlist/boards/99999999999/items", "", 404, "Board not found"},
      {carol_, "GET", items(board_), "", 403, "Access denied"},
      {carol_, "GET", completed(board_), "", 403, "Access denied"},
      // Access is decided before the body is read.
      {carol_, "POST", items(board_), "not json", 403, "Access denied"},
  };
  testing::LogCapture log;
  for (const Case& c : cases) {
    auto res = as(c.user, c.method, c.target, c.body);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(error(res), c.error) << c.method << " " << c.target;
    EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*") << c.target;
  }
  EXPECT_TRUE(log.contains(
      "createBoardItemHandler: Error parsing boardId from URL: parsing \"abc\": invalid syntax, "
      "vars['boardId']='abc'"));
  // The three refused POST requests must not have stored a wish, including the two that carried a
  // valid body.
  EXPECT_EQ(count("wishlist_items"), 0);

  EXPECT_EQ(as(alice_, "OPTIONS", items(board_)).status, 200);
  EXPECT_EQ(as(bob_, "GET", completed(board_)).status, 200);
  // An empty list is written as [] and not as null, and the body ends with a line break.
  EXPECT_EQ(testing::bodyText(as(bob_, "GET", completed(board_))), "[]\n");
  auto empty = as(bob_, "GET", items(board_));
  EXPECT_EQ(testing::bodyText(empty), "{\"unlocked\":[],\"locked\":[],\"completed_count\":0}\n");
}

TEST_F(BoardWishesTest, OpenViewOrdersWishesAndCountsEachConditionForItsOwner) {
  const int64_t sport = project("Sport", bob_);
  // Sport is the project with numbers to follow: a goal of 20 points a week and 40 points earned
  // by Bob.
  weeklyGoal(sport, 20);
  earn(sport, bob_, 40);
  earn(sport, alice_, 500);                          // another user's nodes never count for Bob
  const int64_t reading = project("Reading", bob_);  // no goal this week
  const int64_t garden = project("Garden", alice_);
  weeklyGoal(garden, 10);

  // The unlocked wishes are expected by rising price: none, 0, 1, 5, 7. "done task" costs 1 and is
  // created last, so sorting by ID would put it in the wrong place.
  const int64_t no_price = boardWish("no price", board_, alice_);
  const int64_t zero = boardWish("zero", board_, bob_, "price = 0");
  const int64_t http =
      boardWish("cheap", board_, bob_, "price = 5, image_path = 'http://img/x.png', link = ''");
  const int64_t upload = boardWish(
      "upload", board_, alice_, "price = 7, image_path = '/uploads/a.png', group_name = 'Gifts'");
  const int64_t done = boardWish("done task", board_, bob_, "price = 1");
  // A deleted task counts as done here. The wish is therefore unlocked, and the condition is not
  // listed at all.
  taskCondition(done, task("Once", bob_, "deleted = TRUE"), std::nullopt);

  const int64_t waits_task = boardWish("waits for a task", board_, bob_);
  const int64_t run = task("Run", bob_, "completed = 3");  // repeating, done three times so far
  taskCondition(waits_task, run, std::nullopt);
  const int64_t alice_buys = task("Buy it", alice_, "next_show_at = '2030-01-02 03:04:05+00'");
  // The wish gets four tasks: one open task each for Alice and Bob, and two of Carol's that are
  // already done or deleted and so must not be counted.
  const int64_t bob_buys = task("Bob buys", bob_);
  sql("UPDATE tasks SET wishlist_id = $1 WHERE id IN ($2, $3, $4, $5)", waits_task, alice_buys,
      bob_buys, task("Carol's done", carol_, "completed = 2"),
      task("Gone", carol_, "deleted = TRUE"));

  const int64_t infinite = boardWish("no goal", board_, bob_);
  // Reading has no weekly goal, so no number of weeks can be worked out. The text shows ∞, yet the
  // wish sorts as 0 weeks and comes first among the locked ones.
  pointCondition(infinite, reading, 50, std::nullopt);
  const int64_t three = boardWish("three weeks", board_, bob_);
  // Bob has 40 of 100 points and the goal is 20 a week: (100 - 40) / 20 = 3 weeks.
  pointCondition(three, sport, 100, bob_);
  const int64_t no_author = boardWish("three weeks too", board_, std::nullopt);
  // Neither the condition nor the wish names a person, so Alice's points count as the board's
  // owner. She has 0 of 30 with a goal of 10 a week, again 3 weeks, which makes a tie that must be
  // settled by ID.
  pointCondition(no_author, garden, 30, std::nullopt);
  const int64_t mixed = boardWish("mixed", board_, bob_);
  // With Bob's 40 points the target of 30 is reached and the target of 100 is not. The reached one
  // has the lower display order, so the test can tell sorting by position from sorting by state.
  const int64_t met = pointCondition(mixed, sport, 30, bob_, 0);
  const int64_t unmet = pointCondition(mixed, sport, 100, bob_, 1);

  // The next two wishes make up completed_count. The deleted wish, the one on another board and
  // the personal one must appear neither in the lists nor in the count.
  boardWish("completed", board_, bob_, "completed = TRUE");
  boardWish("rejected", board_, bob_, "completed = TRUE, rejected = TRUE");
  boardWish("deleted", board_, bob_, "completed = TRUE, deleted = TRUE");
  boardWish("elsewhere", board(alice_), alice_);
  wish("personal", alice_);

  // Owner and member must get the same lists and estimates. Only the linked task depends on who is
  // asking.
  for (int64_t viewer : {alice_, bob_}) {
    SCOPED_TRACE(viewer == alice_ ? "owner" : "member");
    auto res = as(viewer, "GET", items(board_));
    ASSERT_EQ(res.status, 200) << testing::bodyText(res);
    EXPECT_EQ(res.headers.value("Content-Type"), "application/json");
    OrderedJson body = json(res);
    EXPECT_EQ(keys(body), (std::vector<std::string>{"unlocked", "locked", "completed_count"}));
    EXPECT_EQ(ids(body["unlocked"]), (std::vector<int64_t>{no_price, zero, done, http, upload}));
    // Waiting for points (no goal this week counts 0, equal estimates by id), then for a task.
    EXPECT_EQ(ids(body["locked"]),
              (std::vector<int64_t>{infinite, three, no_author, mixed, waits_task}));
    EXPECT_EQ(body["completed_count"], 2);

    // Fields without a value, such as price, link and image, are left out, while the three flags
    // are written even when false.
    EXPECT_EQ(keys(find(body["unlocked"], no_price)),
              (std::vector<std::string>{"id", "name", "unlocked", "completed", "rejected"}));
    OrderedJson cheap = find(body["unlocked"], http);
    // A full address is passed on unchanged, but an uploaded path gets "?t=" and a number added.
    // The number can differ between runs, so it is matched by a pattern.
    EXPECT_EQ(cheap["image_url"], "http://img/x.png");
    // An empty link is stored text and stays in the answer. Just NULL leaves the key out.
    EXPECT_EQ(cheap["link"], "");
    OrderedJson uploaded = find(body["unlocked"], upload);
    EXPECT_THAT(uploaded["image_url"].get<std::string>(),
                ::testing::MatchesRegex("/uploads/a\\.png\\?t=[0-9]+"));
    EXPECT_EQ(uploaded["group_name"], "Gifts");
    EXPECT_FALSE(find(body["unlocked"], done).contains("unlock_conditions"));

    OrderedJson on_task = find(body["locked"], waits_task);
    const OrderedJson& tc = on_task["unlock_conditions"][0];
    EXPECT_EQ(keys(tc), (std::vector<std::string>{"id", "type", "task_id", "task_name",
                                                  "display_order", "task_completed", "user_id"}));
    EXPECT_EQ(tc["task_name"], "Run");
    // The task has been done three times but is not deleted, so it still blocks the wish.
    EXPECT_EQ(tc["task_completed"], false);
    EXPECT_EQ(tc["user_id"], bob_) << "a condition without a user counts for the wish's author";
    EXPECT_EQ(on_task["first_locked_condition"], tc);
    EXPECT_EQ(on_task["locked_conditions_count"], 1);
    EXPECT_FALSE(on_task.contains("more_locked_conditions"));
    // The linked task is the viewer's own and tasks_count covers the others: two open tasks minus
    // the viewer's one leave 1.
    const int64_t own_linked = viewer == alice_ ? alice_buys : bob_buys;
    EXPECT_EQ(on_task["linked_task"]["id"], own_linked);
    EXPECT_EQ(on_task["tasks_count"], 1) << "the other member's open task only";
    if (viewer == alice_) {
      EXPECT_EQ(on_task["linked_task"]["next_show_at"], "2030-01-02T03:04:05Z");
    }

    OrderedJson weeks = find(body["locked"], three)["unlock_conditions"][0];
    EXPECT_EQ(keys(weeks), (std::vector<std::string>{"id", "type", "project_id", "project_name",
                                                     "required_points", "display_order",
                                                     "current_points", "user_id", "weeks_text"}));
    // Bob's 40 points appear even when Alice is looking: her own 500 must not replace them or be
    // added.
    EXPECT_EQ(weeks["current_points"], 40);
    EXPECT_EQ(weeks["weeks_text"], "3 недели");
    OrderedJson no_goal = find(body["locked"], infinite)["unlock_conditions"][0];
    EXPECT_EQ(no_goal["weeks_text"], "∞ недель");
    EXPECT_EQ(no_goal["user_id"], bob_);
    OrderedJson owners = find(body["locked"], no_author)["unlock_conditions"][0];
    EXPECT_EQ(owners["user_id"], alice_) << "without an author the wish's user owns it";
    EXPECT_EQ(owners["current_points"], 0);

    OrderedJson two = find(body["locked"], mixed);
    // The unmet condition comes first although its display order is 1 and the met one has 0. The
    // met condition stays in the list but is left out of locked_conditions_count.
    EXPECT_EQ(ids(two["unlock_conditions"]), (std::vector<int64_t>{unmet, met}));
    EXPECT_EQ(two["unlock_conditions"][1]["weeks_text"], "") << "a reached target is written";
    EXPECT_EQ(two["first_locked_condition"]["id"], unmet);
    EXPECT_EQ(two["locked_conditions_count"], 1);
  }
}

TEST_F(BoardWishesTest, CompletedViewListsCompletedAndRejectedWishesByPrice) {
  sql("UPDATE users SET name = 'Bob' WHERE id = $1", bob_);
  const int64_t sport = project("Sport", bob_);
  const int64_t twenty = boardWish("twenty", board_, bob_, "completed = TRUE, price = 20");
  const int64_t thirty =
      boardWish("thirty", board_, bob_,
                "completed = TRUE, rejected = TRUE, price = 30, image_path = '/uploads/k.png'");
  const int64_t none = boardWish("no price", board_, alice_, "completed = TRUE");
  boardWish("open", board_, bob_);
  boardWish("deleted", board_, bob_, "completed = TRUE, deleted = TRUE");

  // The four conditions cover a named user with a start date, no user at all, a deleted task and
  // an open task. Their display orders 0 to 3 give the expected order.
  const int64_t bobs = pointCondition(thirty, sport, 10, bob_, 0, std::string("2024-03-01"));
  const int64_t ownerless = pointCondition(thirty, sport, 20, std::nullopt, 1);
  taskCondition(thirty, task("Done", carol_, "deleted = TRUE"), carol_, 2);
  const int64_t carols = taskCondition(thirty, task("Still open", carol_), carol_, 3);

  auto res = as(bob_, "GET", completed(board_));
  ASSERT_EQ(res.status, 200) << testing::bodyText(res);
  OrderedJson body = json(res);
  // The most expensive wish comes first here, 30 before 20, the reverse of the open view. The wish
  // without a price goes last.
  EXPECT_EQ(ids(body), (std::vector<int64_t>{thirty, twenty, none}));
  OrderedJson rejected = body[0];
  EXPECT_EQ(rejected["unlocked"], false);
  EXPECT_EQ(rejected["completed"], true);
  EXPECT_EQ(rejected["rejected"], true);
  EXPECT_THAT(rejected["image_url"].get<std::string>(), ::testing::StartsWith("/uploads/k.png?t="));
  EXPECT_EQ(body[1]["rejected"], false);
  // The condition at position 2 is missing because its task is deleted. The others keep their
  // order around the gap.
  EXPECT_EQ(ids(rejected["unlock_conditions"]), (std::vector<int64_t>{bobs, ownerless, carols}));

  const OrderedJson& points = rejected["unlock_conditions"][0];
  // This view names the person and leaves out current_points and weeks_text, which the open view
  // writes.
  EXPECT_EQ(keys(points),
            (std::vector<std::string>{"id", "type", "project_id", "project_name", "required_points",
                                      "start_date", "display_order", "user_id", "user_name"}));
  EXPECT_EQ(points["start_date"], "2024-03-01");
  EXPECT_EQ(points["user_name"], "Bob");
  // The wish's author is Bob, yet a condition without a user shows none here. The open view fills
  // the author in instead.
  EXPECT_FALSE(rejected["unlock_conditions"][1].contains("user_id"));
  EXPECT_FALSE(rejected["unlock_conditions"][1].contains("user_name"));
  EXPECT_EQ(rejected["unlock_conditions"][2]["user_name"], "carol@example.com")
      << "the email stands in for a missing name";
  EXPECT_FALSE(rejected.contains("locked_conditions_count"));
}

// Compares whole bodies as text, so key order, escapes, number format and the closing line break
// are all fixed. The names are chosen to need escaping: quotes, a backslash, angle brackets, an
// ampersand and U+2028.
TEST_F(BoardWishesTest, ListBodiesAreWrittenExactly) {
  sql("UPDATE users SET name = 'Bob \"B\" <b>' WHERE id = $1", bob_);
  const int64_t sport = project("Sport & co", bob_);
  // There is no weekly goal for this project, so 1.5 of 10.75 points gives "∞ недель" in the
  // expected text.
  earn(sport, bob_, 1.5);
  const int64_t open = boardWish("Tea \"<green>\" \\", board_, bob_,
                                 "price = 12.25, image_path = 'http://img/a.png?x=1&y=2'");
  const int64_t locked = boardWish("Bike\u2028", board_, bob_, "group_name = 'Out'");
  const int64_t points =
      pointCondition(locked, sport, 10.75, std::nullopt, 0, std::string("2024-01-01"));
  // Half a second must come back as "05.5Z", without filling zeros. The moment is stored with +00,
  // so the hour stays the same.
  const int64_t bobs_task = task("Buy", bob_, "next_show_at = '2030-01-02 03:04:05.5+00'");
  sql("UPDATE tasks SET wishlist_id = $1 WHERE id IN ($2, $3)", locked, bobs_task,
      task("Alice buys", alice_));
  const int64_t done = boardWish("Done", board_, alice_, "completed = TRUE, price = 0.5");
  // The required 7 must be written as 7 and not as 7.0, while the price above keeps its fraction
  // as 0.5.
  const int64_t done_points = pointCondition(done, sport, 7, bob_, 2, std::string("2024-03-01"));

  const std::string b = std::to_string(bob_);
  // Built once and used twice below, since the first locked condition and the single entry of the
  // list must be the same text. It carries Bob's ID although the condition has no user, because
  // Bob is the wish's author.
  const std::string condition = R"({"id":)" + std::to_string(points) +
                                R"(,"type":"project_points","project_id":)" +
                                std::to_string(sport) +
                                R"(,"project_name":"Sport \u0026 co","required_points":10.75,)"
                                R"("start_date":"2024-01-01","display_order":0,)"
                                R"("current_points":1.5,"user_id":)" +
                                b + R"(,"weeks_text":"∞ недель"})";
  auto res = as(bob_, "GET", items(board_));
  ASSERT_EQ(res.status, 200);
  // An exact match also proves absence: the locked wish has no price, link or image key, and the
  // unlocked one has no conditions, tasks or group.
  EXPECT_EQ(res.body,
            R"({"unlocked":[{"id":)" + std::to_string(open) +
                R"(,"name":"Tea \"\u003cgreen\u003e\" \\","price":12.25,)"
                R"("image_url":"http://img/a.png?x=1\u0026y=2","unlocked":true,)"
                R"("completed":false,"rejected":false}],"locked":[{"id":)" +
                std::to_string(locked) +
                R"(,"name":"Bike\u2028","unlocked":false,"completed":false,"rejected":false,)"
                R"("first_locked_condition":)" +
                condition + R"(,"locked_conditions_count":1,"unlock_conditions":[)" + condition +
                R"(],"linked_task":{"id":)" + std::to_string(bobs_task) +
                R"(,"name":"Buy","completed":0,"next_show_at":"2030-01-02T03:04:05.5Z",)"
                R"("user_id":)" +
                b +
                R"(},"tasks_count":1,"group_name":"Out"}],"completed_count":1})"
                "\n");

  auto completed_res = as(bob_, "GET", completed(board_));
  ASSERT_EQ(completed_res.status, 200);
  EXPECT_EQ(completed_res.body,
            R"([{"id":)" + std::to_string(done) +
                R"(,"name":"Done","price":0.5,"unlocked":false,"completed":true,)"
                R"("rejected":false,"unlock_conditions":[{"id":)" +
                std::to_string(done_points) + R"(,"type":"project_points","project_id":)" +
                std::to_string(sport) +
                R"(,"project_name":"Sport \u0026 co","required_points":7,)"
                R"("start_date":"2024-03-01","display_order":2,"user_id":)" +
                b +
                R"(,"user_name":"Bob \"B\" \u003cb\u003e"}]}])"
                "\n");
}

TEST_F(BoardWishesTest, MemberCreatesAWishOwnedByTheBoardOwner) {
  const int64_t bob_task = task("Swim", bob_);
  const int64_t bob_project = project("Sport", bob_);
  // Six conditions are sent. Those at positions 0, 2 and 3 are usable. The others have an unknown
  // type, no task ID or no required points, and must be dropped without failing the request.
  const std::string body = R"({"name":"  Kayak  ","price":120.5,"link":" http://x ",)"
                           R"("group_name":"Outdoor","unlock_conditions":[)"
                           R"({"type":"task_completion","task_id":)" +
                           std::to_string(bob_task) +
                           R"(},{"type":"unknown"},)"
                           R"({"type":"project_points","project_id":)" +
                           std::to_string(bob_project) +
                           R"(,"required_points":50,"start_date":""},)"
                           R"({"type":"project_points","project_id":)" +
                           std::to_string(bob_project) +
                           R"(,"required_points":10,"start_date":"2024-03-01","display_order":7},)"
                           R"({"type":"task_completion"},)"
                           R"({"type":"project_points","project_id":)" +
                           std::to_string(bob_project) + "}]}";
  auto res = as(bob_, "POST", items(board_), body);
  ASSERT_EQ(res.status, 201) << testing::bodyText(res);
  EXPECT_EQ(res.headers.value("Content-Type"), "application/json");
  OrderedJson answer = json(res);
  EXPECT_EQ(keys(answer), (std::vector<std::string>{"id"}));
  const int64_t created = answer["id"].get<int64_t>();

  pqxx::result row =
      sql("SELECT user_id, author_id, board_id, name, price, link, group_name, completed, "
          "rejected, deleted, image_path IS NULL FROM wishlist_items WHERE id = $1",
          created);
  ASSERT_EQ(row.size(), 1u);
  // Bob sent the request, but the wish belongs to Alice as the board's owner. Bob is kept as its
  // author.
  EXPECT_EQ(row[0][0].as<int64_t>(), alice_);
  EXPECT_EQ(row[0][1].as<int64_t>(), bob_);
  EXPECT_EQ(row[0][2].as<int64_t>(), board_);
  EXPECT_EQ(row[0][3].as<std::string>(), "Kayak");
  EXPECT_EQ(row[0][4].as<double>(), 120.5);
  // The name was trimmed to "Kayak" above, while the link keeps its surrounding spaces.
  EXPECT_EQ(row[0][5].as<std::string>(), " http://x ");
  EXPECT_EQ(row[0][6].as<std::string>(), "Outdoor");
  EXPECT_FALSE(row[0][7].as<bool>());
  EXPECT_FALSE(row[0][8].as<bool>());
  EXPECT_FALSE(row[0][9].as<bool>());
  EXPECT_TRUE(row[0][10].as<bool>());

  // Positions count every element, stored or not.
  using Stored = std::tuple<int64_t, bool, bool, int64_t>;
  // The third element keeps position 2 because the unknown one before it still counts. The fourth
  // sends display_order 7, which replaces its own position 3.
  EXPECT_EQ(storedConditions(created),
            (std::vector<Stored>{
                {bob_, true, false, 0}, {bob_, false, true, 2}, {bob_, false, true, 7}}));
  // Two point conditions were stored. The one sent with an empty start date must hold NULL, the
  // other its date.
  EXPECT_EQ(value("SELECT COUNT(*) FROM score_conditions WHERE start_date IS NULL"), "1");

  // The owner sees the member's conditions counted for the member.
  OrderedJson listed = json(as(alice_, "GET", items(board_)));
  OrderedJson kayak = find(listed["locked"], created);
  ASSERT_FALSE(kayak.is_null());
  // The wish's user is Alice, so these IDs show that the conditions were tied to the member who
  // created them.
  for (const auto& c : kayak["unlock_conditions"]) EXPECT_EQ(c["user_id"], bob_);
}

TEST_F(BoardWishesTest, CreationStoresOnlyTheCallersOwnTasksAndProjects) {
  const int64_t own_task = task("Swim", bob_);
  const int64_t own_done = task("Done", bob_, "deleted = TRUE");
  const int64_t carol_task = task("Carol's secret", carol_);
  const int64_t carol_project = project("Carol's project", carol_);
  // Builds one condition and sends required_points with either type, so that a project condition
  // is refused for its owner and not for a missing number.
  auto condition = [](const std::string& type, const std::string& key, int64_t id) {
    return R"({"type":")" + type + R"(",")" + key + R"(":)" + std::to_string(id) +
           R"(,"required_points":5})";
  };
  const std::string body = R"({"name":"Mixed","unlock_conditions":[)" +
                           condition("task_completion", "task_id", carol_task) + "," +
                           condition("project_points", "project_id", carol_project) + "," +
                           condition("task_completion", "task_id", 2147483647) + "," +
                           condition("task_completion", "task_id", own_task) + "," +
                           condition("task_completion", "task_id", own_done) + "]}";
  auto res = as(bob_, "POST", items(board_), body);
  ASSERT_EQ(res.status, 201) << testing::bodyText(res);
  const int64_t created = json(res)["id"].get<int64_t>();
  using Stored = std::tuple<int64_t, bool, bool, int64_t>;
  // The caller's deleted task stays stored as sent; the board lists never show it.
  EXPECT_EQ(storedConditions(created),
            (std::vector<Stored>{{bob_, true, false, 3}, {bob_, true, false, 4}}));
  // Carol's task must not even leave an unused condition row behind, though the request as a whole
  // succeeded.
  EXPECT_EQ(value("SELECT COUNT(*) FROM task_conditions WHERE task_id = $1", carol_task), "0");

  OrderedJson listed = json(as(alice_, "GET", items(board_)));
  OrderedJson mixed = find(listed["locked"], created);
  ASSERT_EQ(mixed["unlock_conditions"].size(), 1u);
  EXPECT_EQ(mixed["unlock_conditions"][0]["task_id"], own_task);
  // Searches the whole text, so a foreign task or project name would be noticed in whatever field
  // it turned up.
  EXPECT_EQ(testing::bodyText(as(alice_, "GET", items(board_))).find("Carol"), std::string::npos);
}

TEST_F(BoardWishesTest, RefusedCreationsStoreNothing) {
  const int64_t own_project = project("Sport", bob_);
  // A condition that is valid by itself. It is placed before the one with the bad date, so
  // something has been written by the time the failure comes.
  const std::string point = R"({"type":"project_points","project_id":)" +
                            std::to_string(own_project) + R"(,"required_points":5})";
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"name":"   "})", 400, "Name is required"},
      {R"({"name":)", 400, "Invalid request body"},
      {R"({"name":5})", 400, "Invalid request body"},
      {R"({"name":"bad\u0000byte"})", 500, "Error creating item"},
      // The conditions before the bad one were written inside the same transaction.
      {R"({"name":"x","unlock_conditions":[)" + point +
           R"(,{"type":"project_points","project_id":)" + std::to_string(own_project) +
           R"(,"required_points":9,"start_date":"not a date"}]})",
       500, "Error saving conditions"},
  };
  for (const Case& c : cases) {
    auto res = as(bob_, "POST", items(board_), c.body);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(error(res), c.error) << c.body;
  }
  EXPECT_EQ(count("wishlist_items"), 0);
  // The valid condition before the bad date must be rolled back along with its wish. Otherwise
  // rows would remain here and in score_conditions.
  EXPECT_EQ(count("wishlist_conditions"), 0);
  EXPECT_EQ(count("score_conditions"), 0);
}

TEST_F(BoardWishesTest, CreationWithoutConditionsAndSharedTaskRows) {
  testing::LogCapture log;
  auto bare = as(alice_, "POST", items(board_), R"({"name":"Bare"})");
  ASSERT_EQ(bare.status, 201) << testing::bodyText(bare);
  EXPECT_TRUE(storedConditions(json(bare)["id"].get<int64_t>()).empty());
  EXPECT_TRUE(log.contains(
      "createBoardItemHandler: WARNING - UnlockConditions is nil, initializing empty slice"));
  EXPECT_TRUE(log.contains("createBoardItemHandler: no conditions to save"));
  // The owner's own wish records her as author as well; the column is not left NULL when author
  // and owner are the same.
  EXPECT_EQ(
      value("SELECT author_id FROM wishlist_items WHERE id = $1", json(bare)["id"].get<int64_t>()),
      std::to_string(alice_));

  const int64_t swim = task("Swim", bob_);
  const std::string body = R"({"name":"On swim","unlock_conditions":[{"type":"task_completion",)"
                           R"("task_id":)" +
                           std::to_string(swim) + "}]}";
  // The same request is sent twice. Both wishes must point to one shared task condition, which
  // gives 1 row in task_conditions and 2 in wishlist_conditions.
  ASSERT_EQ(as(bob_, "POST", items(board_), body).status, 201);
  ASSERT_EQ(as(bob_, "POST", items(board_), body).status, 201);
  EXPECT_EQ(count("task_conditions"), 1);
  EXPECT_EQ(value("SELECT COUNT(DISTINCT task_condition_id) FROM wishlist_conditions"), "1");
  EXPECT_EQ(count("wishlist_conditions"), 2);
}

TEST_F(BoardWishesTest, GroupNameRefreshesSuggestionsUnlessEmpty) {
  // Written by SQL, so the suggestions view does not know this group until something refreshes it.
  // Finding "Gifts" there later is the sign that a refresh took place.
  wish("stored before", alice_, "group_name = 'Gifts'");
  auto suggested = [&] {
    return value("SELECT COUNT(*) FROM user_group_suggestions_mv WHERE group_name = 'Gifts'");
  };
  // An empty group name is stored as it is but must not refresh the view, so "Gifts" is still
  // missing.
  ASSERT_EQ(as(bob_, "POST", items(board_), R"({"name":"a","group_name":""})").status, 201);
  EXPECT_EQ(suggested(), "0");
  EXPECT_EQ(value("SELECT group_name FROM wishlist_items WHERE name = 'a'"), "");
  // A single space is not trimmed and does not count as empty. It triggers the refresh, which also
  // picks up the group stored at the start.
  ASSERT_EQ(as(bob_, "POST", items(board_), R"({"name":"b","group_name":" "})").status, 201);
  EXPECT_EQ(suggested(), "1");
}

}  // namespace
}  // namespace zentrik::wishlist

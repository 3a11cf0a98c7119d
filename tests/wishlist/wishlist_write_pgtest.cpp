/*
 * Exercises creating, updating and deleting wishes through the HTTP routes, then checks both the
 * response and the stored rows. Reading the tables directly shows what a response can't: shared
 * condition rows, display positions, rollback after an error and soft deletion. Tests for refused
 * requests first send the failing bodies and then compare the tables with their earlier state.
 * Several queries have no filter and depend on the test having created just the rows it expects.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "wishlist/wishlist_fixture.h"

namespace zentrik::wishlist {
namespace {

using platform::OrderedJson;

std::string str(int64_t v) { return std::to_string(v); }

// Sends eight conditions of which four can be stored. Those naming Bob's task or project are
// dropped, as are the one of unknown type and the one without a task id, and the request still
// succeeds.
TEST_F(WishlistRoutesTest, CreationStoresTheCallersUsableConditions) {
  const int64_t sport = project("Sport", alice_);
  const int64_t run = task("Run", alice_);
  const int64_t bobs_task = task("Bob's", bob_);
  const int64_t bobs_project = project("Bob's", bob_);

  const std::string body =
      R"({"name":"  Bike  ","price":250,"link":" https://x ","group_name":"Sport",)"
      R"("unlock_conditions":[)"
      R"({"type":"task_completion","task_id":)" +
      str(run) + "}," + R"({"type":"task_completion","task_id":)" + str(bobs_task) + "}," +
      R"({"type":"project_points","project_id":)" + str(sport) +
      R"(,"required_points":100,"display_order":7},)"
      R"({"type":"project_points","project_id":)" +
      str(bobs_project) +
      R"(,"required_points":10},)"
      R"({"type":"other","task_id":)" +
      str(run) + "}," +
      R"({"type":"task_completion"},)"
      R"({"id":12345,"type":"project_points","project_id":)" +
      str(sport) +
      R"(,"required_points":100,"start_date":""},)"
      R"({"type":"task_completion","task_id":)" +
      str(run) + "}]}";
  auto res = as(alice_, "POST", "/api/wishlist", body);
  ASSERT_EQ(res.status, 200) << testing::bodyText(res);
  OrderedJson item = json(res);
  // The id comes from the response because the row was made by the route, and the later queries
  // need it to find what was stored.
  const int64_t w = item["id"].get<int64_t>();
  EXPECT_EQ(item["name"], "Bike");
  EXPECT_EQ(item["price"], 250);
  // Unlike the name, the link isn't trimmed: its surrounding spaces must survive.
  EXPECT_EQ(item["link"], " https://x ");
  EXPECT_EQ(item["group_name"], "Sport");
  EXPECT_EQ(item["unlocked"], false);
  // Duplicates are kept: Run and the Sport target each appear twice, and the made-up id 12345
  // doesn't stop its condition from being stored as a new one.
  EXPECT_EQ(item["unlock_conditions"].size(), 4u);
  EXPECT_EQ(item["locked_conditions_count"], 4);

  // The creator becomes both user and author, and the wish belongs to no board.
  EXPECT_EQ(
      value("SELECT concat_ws(',', user_id, author_id, board_id IS NULL, completed, rejected, "
            "deleted) FROM wishlist_items WHERE id = $1",
            w),
      str(alice_) + "," + str(alice_) + ",t,f,f,f");
  // Positions count in the list left after the other users' conditions went out.
  EXPECT_EQ(value("SELECT string_agg(display_order::text || ':' || user_id, ',' ORDER BY id) "
                  "FROM wishlist_conditions WHERE wishlist_item_id = $1",
                  w),
            "0:" + str(alice_) + ",7:" + str(alice_) + ",4:" + str(alice_) + ",5:" + str(alice_));
  // Four wish conditions rest on two shared rows. The empty start date has to be treated as no
  // date; otherwise the second Sport target would not match the first and a second score row would
  // appear.
  EXPECT_EQ(count("task_conditions"), 1) << "one shared row per task";
  EXPECT_EQ(count("score_conditions"), 1) << "a target without start date is found again";
  // The new group name must be visible among the user's suggestions as soon as the request has
  // returned.
  EXPECT_EQ(value("SELECT COUNT(*) FROM user_group_suggestions_mv WHERE user_id = $1 AND "
                  "group_name = 'Sport'",
                  alice_),
            "1");
}

// Six simultaneous requests all need the same task and score rows, which don't exist yet when the
// round starts. Each request must succeed and end up with one shared row of each kind, so losing
// the race to insert may not surface as an error.
TEST_F(WishlistRoutesTest, ConcurrentCreationsShareNewConditionRows) {
  const int64_t sport = project("Sport", alice_);
  // Each round uses a new task and a new point target (1 to 5), because a row left from an earlier
  // round would remove the race. The distinct target also lets the score query pick out the
  // current round's row.
  for (int round = 0; round < 5; ++round) {
    const int64_t run = task("Run " + std::to_string(round), alice_);
    const std::string body =
        R"({"name":"w","unlock_conditions":[{"type":"task_completion","task_id":)" + str(run) +
        R"(},{"type":"project_points","project_id":)" + str(sport) + R"(,"required_points":)" +
        std::to_string(round + 1) + "}]}";
    // Atomic because the threads increment it concurrently. The lambda captures by reference, so
    // the threads must be joined before the counter is read and before body goes out of scope.
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&] {
        if (as(alice_, "POST", "/api/wishlist", body).status == 200) ++ok;
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ok.load(), 6) << "round " << round;
    EXPECT_EQ(value("SELECT COUNT(*) FROM task_conditions WHERE task_id = $1", run), "1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM score_conditions WHERE required_points = $1", round + 1),
              "1");
  }
}

// Covers failures at different stages: parsing, name validation, inserting the wish, and saving
// its conditions. The last kind happens after the wish insert, so the empty tables at the end show
// that the insert was undone too.
TEST_F(WishlistRoutesTest, CreationRefusesAndLeavesNothingBehind) {
  const int64_t sport = project("Sport", alice_);
  struct Case {
    std::string body;
    int status;
    // Just the start is compared, since the rest of some messages is database error text.
    std::string message_start;
  };
  // A bad start date is an error here, although the weeks calculation ignores one. The NUL
  // characters pass JSON parsing and are refused by PostgreSQL, hence 500 and not 400.
  const std::vector<Case> cases = {
      {R"({"name":" \t "})", 400, "Name is required"},
      {"{", 400, "Invalid request body"},
      {R"({"name":"x","price":"cheap"})", 400, "Invalid request body"},
      {R"({"name":"x","unlock_conditions":[{"type":"project_points","project_id":)" + str(sport) +
           R"(,"required_points":5,"start_date":"not a date"}]})",
       500, "Error saving wishlist conditions: error creating score condition: "},
      {R"({"name":"bad\u0000name"})", 500,
       "Error creating wishlist item: invalid byte sequence for encoding \"UTF8\": 0x00"},
      {R"({"name":"x","link":"a\u0000b"})", 500, "Error creating wishlist item: "},
  };
  for (const Case& c : cases) {
    auto res = as(alice_, "POST", "/api/wishlist", c.body);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(error(res).rfind(c.message_start, 0), 0u) << c.body << " -> " << error(res);
  }
  EXPECT_EQ(count("wishlist_items"), 0);
  EXPECT_EQ(count("wishlist_conditions"), 0);

  // An empty group name is stored as an empty string but left out of the response. The unfiltered
  // query works because the refused requests above left no rows.
  auto plain = as(alice_, "POST", "/api/wishlist", R"({"name":"x","group_name":""})");
  ASSERT_EQ(plain.status, 200);
  EXPECT_FALSE(json(plain).contains("group_name"));
  EXPECT_EQ(value("SELECT group_name FROM wishlist_items"), "");
}

// Three people are involved: Bob is the wish's user, Carol its author and the owner of one
// condition, and Alice the board member who edits it. Alice's update must change the wish's own
// fields and her conditions while Carol's row keeps its id and owner.
TEST_F(WishlistRoutesTest, UpdateReplacesOnlyTheCallersConditions) {
  const int64_t shared = board(bob_);
  member(shared, alice_);
  member(shared, carol_);
  const int64_t alices_project = project("Alice's", alice_);
  const int64_t alices_task = task("Alice's task", alice_);
  const int64_t w = wish("Trip", bob_,
                         "price = 5, link = 'l', group_name = 'g', image_path = "
                         "'/uploads/wishlist/3/t.jpg'");
  sql("UPDATE wishlist_items SET board_id = $1, author_id = $2 WHERE id = $3", shared, carol_, w);
  // Carol's condition names Alice's project (board creation stores ids as sent).
  const int64_t carols = pointCondition(w, alices_project, 50, carol_, 0);
  const int64_t alices_old = taskCondition(w, alices_task, alice_, 1);
  sql("UPDATE tasks SET wishlist_id = $1 WHERE id = $2", w, alices_task);

  // Alice sends back the whole list as read, plus a condition with an id of no row.
  const std::string body =
      R"({"name":" Trip 2 ","unlock_conditions":[)"
      R"({"id":)" +
      str(carols) + R"(,"type":"project_points","project_id":)" + str(alices_project) +
      R"(,"required_points":50},)"
      R"({"id":)" +
      str(alices_old) + R"(,"type":"task_completion","task_id":)" + str(alices_task) + "}," +
      R"({"id":999999,"type":"project_points","project_id":)" + str(alices_project) +
      R"(,"required_points":8,"display_order":9}]})";
  // The update replaces the fields as a whole: price, link and group name are missing from the
  // body and are therefore cleared to NULL. The image isn't part of that and stays.
  auto res = as(alice_, "PUT", "/api/wishlist/" + str(w), body);
  ASSERT_EQ(res.status, 200) << testing::bodyText(res);
  OrderedJson item = json(res);
  EXPECT_EQ(item["name"], "Trip 2");
  EXPECT_FALSE(item.contains("price"));
  EXPECT_FALSE(item.contains("link"));
  EXPECT_FALSE(item.contains("group_name"));
  EXPECT_FALSE(item.contains("linked_task"));
  EXPECT_EQ(item["image_url"].get<std::string>().rfind("/uploads/wishlist/3/t.jpg?t=", 0), 0u);
  // Carol's condition was sent back by Alice but must not be copied under her name, so there are
  // three: Carol's, and Alice's two.
  EXPECT_EQ(item["unlock_conditions"].size(), 3u);
  // Carol's points condition has display order 0, but a locked task goes ahead of locked points.
  EXPECT_EQ(item["unlock_conditions"][0]["type"], "task_completion") << "locked task first";

  EXPECT_EQ(value("SELECT concat_ws(',', name, price IS NULL, link IS NULL, group_name IS NULL, "
                  "author_id) FROM wishlist_items WHERE id = $1",
                  w),
            "Trip 2,t,t,t," + str(carol_));
  // Alice's old condition is deleted and stored again under a new id, so ids of the caller's
  // conditions don't survive an update, while Carol's does.
  EXPECT_EQ(value("SELECT user_id FROM wishlist_conditions WHERE id = $1", carols), str(carol_));
  EXPECT_EQ(value("SELECT COUNT(*) FROM wishlist_conditions WHERE id = $1", alices_old), "0");
  // The entry without a display order gets 1, its place in the sent list, where Carol's condition
  // takes 0. The entry with the unknown id is stored as new and keeps the order 9 it was sent
  // with.
  EXPECT_EQ(value("SELECT string_agg(display_order::text, ',' ORDER BY id) FROM "
                  "wishlist_conditions WHERE wishlist_item_id = $1 AND user_id = $2",
                  w, alice_),
            "1,9");

  // Without a list Alice keeps no condition; Carol's stays.
  ASSERT_EQ(as(alice_, "PUT", "/api/wishlist/" + str(w), R"({"name":"Trip"})").status, 200);
  // No filter on purpose: across the whole table, Carol's row is the one left.
  EXPECT_EQ(value("SELECT string_agg(id::text, ',') FROM wishlist_conditions"), str(carols));
}

// Unlike creation, which skips a condition lacking its task id, an update refuses the whole
// request with 500. The wish must then keep its old name and conditions, so nothing may be saved
// in part.
TEST_F(WishlistRoutesTest, UpdateRefusalsChangeNothing) {
  const int64_t shared = board(bob_);
  member(shared, alice_);
  const int64_t sport = project("Sport", alice_);
  const int64_t w = wish("Kept", bob_);
  sql("UPDATE wishlist_items SET board_id = $1 WHERE id = $2", shared, w);
  const int64_t kept = pointCondition(w, sport, 5, alice_);
  const int64_t deleted = wish("Gone", alice_, "deleted = TRUE");

  struct Case {
    int64_t user;
    std::string path;
    std::string body;
    int status;
    std::string message;
  };
  // Bodies meant to fail for another reason carry the valid name New, so a partly applied update
  // would show up in the name check below. The deleted wish is Alice's own, which makes its 404
  // independent of access rights.
  const std::vector<Case> cases = {
      {alice_, str(w), R"({"name":"New","unlock_conditions":[{"type":"task_completion"}]})", 500,
       "Error saving wishlist conditions: task_id is required for task_completion"},
      {alice_, str(w),
       R"({"name":"New","unlock_conditions":[{"type":"project_points","project_id":)" + str(sport) +
           "}]}",
       500,
       "Error saving wishlist conditions: project_id and required_points are required for "
       "project_points"},
      {alice_, str(w), R"({"name":"  "})", 400, "Name is required"},
      {alice_, str(w), "nope", 400, "Invalid request body"},
      {alice_, "x1", R"({"name":"New"})", 400, "Invalid wishlist ID"},
      {alice_, str(deleted), R"({"name":"New"})", 404, "Wishlist item not found"},
      {carol_, str(w), R"({"name":"New"})", 403, "Access denied"},
  };
  for (const Case& c : cases) {
    auto res = as(c.user, "PUT", "/api/wishlist/" + c.path, c.body);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(error(res), c.message) << c.body;
  }
  EXPECT_EQ(value("SELECT name FROM wishlist_items WHERE id = $1", w), "Kept");
  // Comparing ids, not counts, also catches a condition that was deleted and inserted again.
  EXPECT_EQ(value("SELECT string_agg(id::text, ',') FROM wishlist_conditions"), str(kept));

  // The request is well formed and the wish still exists, so the missing membership row is what
  // causes the 403.
  sql("DELETE FROM wishlist_board_members WHERE user_id = $1", alice_);
  EXPECT_EQ(as(alice_, "PUT", "/api/wishlist/" + str(w), R"({"name":"New"})").status, 403)
      << "a removed member loses access at once";
}

// Deletion sets a flag and keeps the wish and its condition rows. Afterwards the routes answer as
// if the wish didn't exist, even to its owner.
TEST_F(WishlistRoutesTest, DeletionIsSoftAndChecksAccess) {
  const int64_t sport = project("Sport", alice_);
  const int64_t w = wish("Bye", alice_);
  pointCondition(w, sport, 5, alice_);

  // Must run before Alice's deletion: a deleted wish answers 404, which would hide the access
  // check.
  auto denied = as(bob_, "DELETE", "/api/wishlist/" + str(w));
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(error(denied), "Access denied");

  auto res = as(alice_, "DELETE", "/api/wishlist/" + str(w));
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(testing::bodyText(res),
            "{\"message\":\"Wishlist item deleted successfully\",\"success\":true}\n");
  EXPECT_EQ(value("SELECT deleted FROM wishlist_items WHERE id = $1", w), "t");
  EXPECT_EQ(count("wishlist_conditions"), 1);

  // The body matters for PUT, where a missing name could be refused with 400 before the lookup.
  // The repeated DELETE shows that a second deletion is reported as not found, not as success.
  for (const char* method : {"DELETE", "GET", "PUT"}) {
    auto again = as(alice_, method, "/api/wishlist/" + str(w), R"({"name":"x"})");
    EXPECT_EQ(again.status, 404) << method;
    EXPECT_EQ(error(again), "Wishlist item not found") << method;
  }
  EXPECT_EQ(error(as(alice_, "DELETE", "/api/wishlist/abc")), "Invalid wishlist ID");
}

}  // namespace
}  // namespace zentrik::wishlist

/*
 * Drives the complete, uncomplete, reject, image and copy routes of a wish through the test API,
 * then reads the database and the upload directory to see what the calls left behind. Requests go
 * through as(), which acts as a given user, and state() and taskState() turn rows into short
 * strings that one comparison can check. Tasks are linked to a wish by wishlist_id, so closing a
 * wish can also change tasks of other users. Copying has stricter access than completing: it is
 * for the wish's own user, not for members of its board.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "wishlist/wish_pictures_fixture.h"

namespace zentrik::wishlist {
namespace {

namespace fs = std::filesystem;

class WishActionsTest : public WishPicturesRoutesTest {
 protected:
  static std::string route(int64_t wish_id, const std::string& action) {
    return "/api/wishlist/" + std::to_string(wish_id) + "/" + action;
  }
  // Reads completed, then rejected: "true/false" is a completed wish, "true/true" a rejected one,
  // since rejection sets both.
  std::string state(int64_t wish_id) {
    return value(
        "SELECT completed::text || '/' || rejected::text FROM wishlist_items WHERE id = $1",
        wish_id);
  }
  // Reads whether the task is deleted, how often it was completed and whether a completion time is
  // set, so "false/1/true" is a live task completed once.
  std::string taskState(int64_t task_id) {
    return value(
        "SELECT deleted::text || '/' || completed::text || '/' || "
        "(last_completed_at IS NOT NULL)::text FROM tasks WHERE id = $1",
        task_id);
  }
};

TEST_F(WishActionsTest, EveryRouteOpensWithTheCallerThePathIdAndTheRightToTheWish) {
  const int64_t own = wish("Own", alice_);
  const int64_t gone = wish("Gone", alice_, "deleted = TRUE");
  const int64_t b = board(alice_);
  member(b, bob_);
  const int64_t on_board = wish("On board", alice_, "board_id = " + std::to_string(b));
  // The second argument makes the board a deleted one; Carol is still added as a member, yet that
  // membership does not open the wish.
  const int64_t dead_board = board(alice_, true);
  member(dead_board, carol_);
  const int64_t on_dead = wish("Dead board", alice_, "board_id = " + std::to_string(dead_board));

  struct Case {
    std::string name;
    int64_t user;
    std::string id;
    int status;
    std::string error;
  };
  // The rows follow the stages of a request: the id is parsed (400), the wish looked up (404),
  // then access judged (403). 9999999999 fits 64 bits but not a 32-bit integer, and has to come
  // out as not found instead of a database error.
  const std::vector<Case> cases = {
      {"path id not a number", alice_, "abc", 400, "Invalid wishlist ID"},
      {"path id beyond 64 bits", alice_, "99999999999999999999", 400, "Invalid wishlist ID"},
      {"no such wish", alice_, "999999", 404, "Wishlist item not found"},
      {"id beyond the column", alice_, "9999999999", 404, "Wishlist item not found"},
      {"deleted wish", alice_, std::to_string(gone), 404, "Wishlist item not found"},
      {"another user's wish", bob_, std::to_string(own), 403, "Access denied"},
      {"member of a deleted board", carol_, std::to_string(on_dead), 403, "Access denied"},
  };
  for (const std::string action : {"complete", "uncomplete", "reject", "image"}) {
    for (const std::string method : {"POST", "DELETE"}) {
      // DELETE is tried on the image route alone, which makes five method and action pairs, each
      // run with the seven cases: 35 refused calls.
      if (method == "DELETE" && action != "image") continue;
      for (const Case& c : cases) {
        auto res = as(c.user, method, "/api/wishlist/" + c.id + "/" + action);
        EXPECT_EQ(res.status, c.status) << method << " " << action << ": " << c.name;
        EXPECT_EQ(error(res), c.error) << method << " " << action << ": " << c.name;
        EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*") << c.name;
      }
    }
  }
  // Nothing above wrote: the refused calls left every wish open.
  for (int64_t w : {own, on_board, on_dead}) EXPECT_EQ(state(w), "false/false");

  // A board member acts on the board's wish.
  auto res = as(bob_, "POST", route(on_board, "complete"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(state(on_board), "true/false");

  // Without a token the authentication step answers first.
  EXPECT_EQ(api_.call("POST", route(own, "complete")).status, 401);
}

// Tasks linked to the wish fare differently on completion: the caller's own is left alone, another
// user's personal task is deleted, and another user's general task stays and gets a completion
// counted. A task already deleted is passed over even with the general policy.
TEST_F(WishActionsTest, CompletionSparesTheCallersTaskAndAppliesThePolicyToTheOthers) {
  const int64_t b = board(alice_);
  member(b, bob_);
  member(b, carol_);
  const int64_t w = wish("Bike", alice_, "board_id = " + std::to_string(b));
  const int64_t locked_by = task("Train", alice_);
  taskCondition(w, locked_by, alice_);  // never completed: the wish is locked
  const std::string link = "wishlist_id = " + std::to_string(w);
  const int64_t mine = task("Mine", alice_, link + ", reward_policy = 'personal'");
  const int64_t bobs = task("Bob's", bob_, link + ", reward_policy = 'personal'");
  const int64_t carols = task("Carol's", carol_, link + ", reward_policy = 'general'");
  const int64_t carols_old =
      task("Old", carol_, link + ", reward_policy = 'general', deleted = TRUE");

  auto res = as(alice_, "POST", route(w, "complete"));
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(testing::bodyText(res),
            "{\"message\":\"Wishlist item completed successfully\",\"success\":true}\n");
  EXPECT_EQ(state(w), "true/false") << "a locked wish is completed all the same";
  EXPECT_EQ(taskState(mine), "false/0/false");
  EXPECT_EQ(taskState(bobs), "true/0/false");
  EXPECT_EQ(taskState(carols), "false/1/true");
  EXPECT_EQ(taskState(carols_old), "true/0/false");

  // Completing again does the writes again: the general task is counted once more.
  ASSERT_EQ(as(alice_, "POST", route(w, "complete")).status, 200);
  // Nothing stops the call on a wish already completed, so repeating it moves Carol's count from 1
  // to 2; the caller's task stays spared.
  EXPECT_EQ(taskState(carols), "false/2/true");
  EXPECT_EQ(taskState(mine), "false/0/false");

  // A member completing spares the member's own task instead.
  const int64_t w2 = wish("Kite", alice_, "board_id = " + std::to_string(b));
  const std::string link2 = "wishlist_id = " + std::to_string(w2);
  const int64_t alices2 = task("A2", alice_, link2);  // no policy: personal
  const int64_t bobs2 = task("B2", bob_, link2 + ", reward_policy = 'personal'");
  ASSERT_EQ(as(bob_, "POST", route(w2, "complete")).status, 200);
  // Alice owns the wish, but Bob made the call, so hers is the one removed: being spared goes by
  // caller, not by owner.
  EXPECT_EQ(taskState(alices2), "true/0/false");
  EXPECT_EQ(taskState(bobs2), "false/0/false");
}

TEST_F(WishActionsTest, RejectionRemovesEveryLinkedTaskAndTakingItBackLeavesThemRemoved) {
  testing::LogCapture log;
  const int64_t w = wish("Phone", alice_);
  const std::string link = "wishlist_id = " + std::to_string(w);
  // Both tasks carry the general policy, which on completion would leave Bob's alive with a count;
  // rejection deletes them alike, the caller's own included.
  const int64_t mine = task("Mine", alice_, link + ", reward_policy = 'general'");
  const int64_t bobs = task("Bob's", bob_, link + ", reward_policy = 'general'");
  const int64_t other = task("Unlinked", alice_);

  auto res = as(alice_, "POST", route(w, "reject"));
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(testing::bodyText(res),
            "{\"message\":\"Wishlist item rejected successfully\",\"success\":true}\n");
  EXPECT_EQ(state(w), "true/true");
  EXPECT_EQ(taskState(mine), "true/0/false") << "no reward policy runs on rejection";
  EXPECT_EQ(taskState(bobs), "true/0/false");
  EXPECT_EQ(taskState(other), "false/0/false");
  EXPECT_TRUE(log.contains("Rejected wishlist item " + std::to_string(w) + ": deleted 2 tasks"));

  // The rejected wish shows among the completed ones, not in the open list.
  EXPECT_FALSE(find(json(as(alice_, "GET", "/api/wishlist/completed")), w).is_null());

  res = as(alice_, "POST", route(w, "uncomplete"));
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(testing::bodyText(res),
            "{\"message\":\"Wishlist item uncompleted successfully\",\"success\":true}\n");
  // Uncompleting clears both flags, so it also takes back a rejection, but the tasks stay deleted:
  // nothing restores them.
  EXPECT_EQ(state(w), "false/false");
  EXPECT_EQ(taskState(mine), "true/0/false");
  EXPECT_EQ(taskState(bobs), "true/0/false");

  // Taking back an open wish, and rejecting twice, succeed.
  EXPECT_EQ(as(alice_, "POST", route(w, "uncomplete")).status, 200);
  EXPECT_EQ(as(alice_, "POST", route(w, "reject")).status, 200);
  EXPECT_EQ(as(alice_, "POST", route(w, "reject")).status, 200);
  // Both tasks were deleted by the first rejection, so the later ones find none left to remove.
  EXPECT_TRUE(log.contains("Rejected wishlist item " + std::to_string(w) + ": deleted 0 tasks"));
  EXPECT_EQ(state(w), "true/true");
}

TEST_F(WishActionsTest, ACopyTakesTheFieldsTheCallersConditionsAndAPictureFileOfItsOwn) {
  const int64_t b = board(alice_);
  member(b, bob_);
  const int64_t w = wish("Camera", alice_,
                         "board_id = " + std::to_string(b) +
                             ", price = 450.5, link = 'https://shop.example/cam', group_name = "
                             "'Photo', author_id = " +
                             std::to_string(bob_) + ", completed = TRUE");
  const int64_t bobs_task = task("Save up", bob_);
  const int64_t alices_task = task("Compare lenses", alice_);
  const int64_t alices_project = project("Photo walks", alice_);
  const int64_t bobs_project = project("Darkroom", bob_);
  // Conditions are inserted out of sequence, so the copy's order has to come from display_order,
  // not from insertion. Of the five, Bob's two, the task at order 3 and the points at order 1, are
  // to be left out.
  taskCondition(w, alices_task, alice_, 2);
  taskCondition(w, bobs_task, bob_, 3);
  pointCondition(w, bobs_project, 50, bob_, 1);
  pointCondition(w, alices_project, 30, alice_, 1, std::string("2024-03-01"));
  pointCondition(w, alices_project, 10, std::nullopt, 0);
  const std::string source_bytes = "\xff\xd8\xff not really a jpeg, copied byte for byte";
  // The wish is Alice's but its picture lies in Bob's directory, and the bytes form no valid
  // picture: the copy has to land in the caller's directory by plain byte copying, since decoding
  // would fail.
  writeFile(uploads_ / "wishlist" / std::to_string(bob_) / "7_0011223344556677.jpg", source_bytes);
  // The stored path carries a query part, ?t=5, which is no part of the file name and has to be
  // cut off before the file is looked up.
  sql("UPDATE wishlist_items SET image_path = $2 WHERE id = $1", w,
      "/uploads/wishlist/" + std::to_string(bob_) + "/7_0011223344556677.jpg?t=5");

  auto res = as(alice_, "POST", route(w, "copy"));
  ASSERT_EQ(res.status, 200) << testing::bodyText(res);
  platform::OrderedJson copy = json(res);
  const int64_t copy_id = copy["id"].get<int64_t>();
  EXPECT_NE(copy_id, w);
  EXPECT_EQ(copy["name"], "Camera (копия)");
  EXPECT_EQ(copy["price"], 450.5);
  EXPECT_EQ(copy["link"], "https://shop.example/cam");
  EXPECT_EQ(copy["group_name"], "Photo");
  EXPECT_EQ(copy["completed"], false);
  EXPECT_EQ(copy["rejected"], false);
  // Owner, board, author and deleted flag in one string: the owner is the caller, while the author
  // is carried over from the source and so remains Bob.
  EXPECT_EQ(
      value("SELECT user_id::text || '/' || board_id::text || '/' || author_id::text || '/' "
            "|| deleted::text FROM wishlist_items WHERE id = $1",
            copy_id),
      std::to_string(alice_) + "/" + std::to_string(b) + "/" + std::to_string(bob_) + "/false");

  // The caller's conditions and the owner-less one came along, each now the caller's, in the
  // source's order; Bob's stayed behind (his task would count as met for Alice at once, his
  // project's points never).
  pqxx::result rows =
      sql("SELECT wc.user_id, wc.display_order, tc.task_id, sc.project_id, sc.required_points, "
          "sc.start_date::text FROM wishlist_conditions wc "
          "LEFT JOIN task_conditions tc ON tc.id = wc.task_condition_id "
          "LEFT JOIN score_conditions sc ON sc.id = wc.score_condition_id "
          "WHERE wc.wishlist_item_id = $1 ORDER BY wc.display_order",
          copy_id);
  // Five conditions less Bob's two. The columns are read by position: 0 user, 1 order, 2 task, 3
  // project, 4 required points, 5 start date.
  ASSERT_EQ(rows.size(), 3u);
  for (const pqxx::row& r : rows) EXPECT_EQ(r[0].as<int64_t>(), alice_);
  EXPECT_EQ(rows[0][3].as<int64_t>(), alices_project);
  EXPECT_EQ(rows[0][4].as<double>(), 10);
  EXPECT_TRUE(rows[0][5].is_null());
  EXPECT_EQ(rows[1][4].as<double>(), 30);
  EXPECT_EQ(rows[1][5].as<std::string>(), "2024-03-01");
  EXPECT_EQ(rows[2][2].as<int64_t>(), alices_task);
  EXPECT_EQ(rows[2][1].as<int>(), 2);
  EXPECT_EQ(count("wishlist_conditions WHERE wishlist_item_id = " + std::to_string(w)), 5);

  // The picture is a new file in the caller's directory, named after the copy.
  const std::string copied = imagePath(copy_id);
  EXPECT_TRUE(
      std::regex_match(copied, std::regex("/uploads/wishlist/" + std::to_string(alice_) + "/" +
                                          std::to_string(copy_id) + "_[0-9a-f]{16}\\.jpg")))
      << copied;
  EXPECT_EQ(readFile(fileOf(copied)), source_bytes);
  EXPECT_EQ(copy["image_url"], copied);

  // Copying the copy appends the suffix again.
  res = as(alice_, "POST", route(copy_id, "copy"));
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(json(res)["name"], "Camera (копия) (копия)");

  // The group-name suggestions were refreshed after the commit.
  EXPECT_EQ(value("SELECT COUNT(*) FROM user_group_suggestions_mv WHERE user_id = $1 AND "
                  "group_name = 'Photo'",
                  alice_),
            "1");
}

// Other users get 404 even as board members, though a member may complete such a wish; the answer
// does not tell them the wish exists.
TEST_F(WishActionsTest, OnlyTheWishsOwnUserMayCopyIt) {
  const int64_t b = board(alice_);
  member(b, bob_);
  const int64_t on_board = wish("Board wish", alice_, "board_id = " + std::to_string(b));
  const int64_t gone = wish("Gone", alice_, "deleted = TRUE");
  const int64_t before = count("wishlist_items");

  struct Case {
    std::string name;
    int64_t user;
    std::string id;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"board member", bob_, std::to_string(on_board), 404, "Wishlist item not found"},
      {"stranger", carol_, std::to_string(on_board), 404, "Wishlist item not found"},
      {"deleted wish", alice_, std::to_string(gone), 404, "Wishlist item not found"},
      {"no such wish", alice_, "424242", 404, "Wishlist item not found"},
      {"path id not a number", alice_, "x1", 400, "Invalid wishlist ID"},
  };
  for (const Case& c : cases) {
    auto res = as(c.user, "POST", "/api/wishlist/" + c.id + "/copy");
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(error(res), c.error) << c.name;
  }
  EXPECT_EQ(count("wishlist_items"), before);

  // The board's owner gets the copy on the same board, without a picture.
  auto res = as(alice_, "POST", route(on_board, "copy"));
  ASSERT_EQ(res.status, 200);
  const int64_t copy_id = json(res)["id"].get<int64_t>();
  EXPECT_EQ(value("SELECT board_id FROM wishlist_items WHERE id = $1", copy_id), std::to_string(b));
  EXPECT_EQ(value("SELECT author_id FROM wishlist_items WHERE id = $1", copy_id),
            std::to_string(alice_))
      << "a source without author makes the caller the author";
  EXPECT_EQ(imagePath(copy_id), "<null>");
  // The field is left out of the response altogether, not sent as null.
  EXPECT_FALSE(json(res).contains("image_url"));
}

// A picture that cannot be copied does not fail the request: each case answers 200 with a copy
// whose image_path is null.
TEST_F(WishActionsTest, ACopyWhosePictureCannotBeCopiedIsMadeWithoutOne) {
  testing::LogCapture log;
  // Beside the uploads directory: a stored path must not reach it.
  writeFile(root_ / "secret.txt", "not for the uploads");
  writeFile(uploads_ / "wishlist" / "9" / "real.jpg", "bytes");
  // The link's own path lies inside the uploads directory and its target outside, so comparing
  // path text would not be enough; the link has to be resolved first.
  fs::create_symlink(root_ / "secret.txt", uploads_ / "wishlist" / "9" / "link.jpg");
  struct Case {
    std::string name, image_path;
  };
  // "/uploads/" stays inside the directory but names no file, and an https address is not under
  // the uploads path at all.
  const Case cases[] = {
      {"file gone", "/uploads/wishlist/9/missing.jpg"},
      {"climbs out of the uploads directory", "/uploads/../secret.txt"},
      {"absolute and outside", "/../../../../../../etc/hostname"},
      {"a link out of the uploads directory", "/uploads/wishlist/9/link.jpg"},
      {"the uploads directory itself", "/uploads/"},
      {"an outside address", "https://cdn.example/picture.jpg"},
  };
  for (const Case& c : cases) {
    const int64_t w = wish("Source", alice_);
    sql("UPDATE wishlist_items SET image_path = $2 WHERE id = $1", w, c.image_path);
    auto res = as(alice_, "POST", route(w, "copy"));
    ASSERT_EQ(res.status, 200) << c.name << ": " << testing::bodyText(res);
    const int64_t copy_id = json(res)["id"].get<int64_t>();
    EXPECT_EQ(imagePath(copy_id), "<null>") << c.name;
  }
  EXPECT_TRUE(log.contains("Original image file not found: "));
  // Nothing was written into the caller's directory.
  const fs::path mine = uploads_ / "wishlist" / std::to_string(alice_);
  // The directory may never have been created, which is as good as empty; a file here would mean a
  // copied picture.
  EXPECT_TRUE(!fs::exists(mine) || fs::is_empty(mine));

  const int64_t plain = wish("No picture", alice_);
  ASSERT_EQ(as(alice_, "POST", route(plain, "copy")).status, 200);
  // A wish without a path is an ordinary case with a log line of its own, separate from a file
  // that was not found.
  EXPECT_TRUE(log.contains("No image to copy: imagePath.Valid=false, imagePath.String="));
}

}  // namespace
}  // namespace zentrik::wishlist

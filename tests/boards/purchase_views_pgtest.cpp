/*
 * Tests two purchase views of shopping boards: the list of a caller's boards with their groups,
 * and the items that a stored purchase configuration covers. Configurations and items are written
 * directly to the tables, so the tests can choose creation times, deleted flags and NULL groups;
 * the views are then read through the routes. A configuration is an ordered set of rows, and its
 * row order decides the order of the items. Access to each board is decided when the view is read,
 * so a configuration may outlive the membership it relied on.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "boards/shopping_fixture.h"
#include "platform/json.h"
#include "support/log_capture.h"

namespace zentrik::boards::test {
namespace {

using platform::OrderedJson;
using platform::http::Response;

// The fixture below supplies board_, which is Alice's and has Bob as a member; Carol is a stranger
// to it.
class PurchaseViewsTest : public ShoppingTest {
 protected:
  // A purchase configuration of `owner` with (board, group) rows in this order; a NULL group
  // chooses the whole board.
  int64_t config(int64_t owner,
                 const std::vector<std::pair<int64_t, std::optional<std::string>>>& rows) {
    // The parent row comes first because the board rows store its id.
    pqxx::result r = sql("INSERT INTO purchase_configs (user_id) VALUES ($1) RETURNING id", owner);
    const int64_t id = r.empty() ? 0 : r[0][0].as<int64_t>();
    for (const auto& [board_id, group] : rows) {
      // An empty optional is bound as NULL and means the whole board, while an empty string means
      // the ungrouped items, so the two must not be swapped.
      sql("INSERT INTO purchase_config_boards (purchase_config_id, board_id, group_name) "
          "VALUES ($1, $2, $3)",
          id, board_id, group);
    }
    return id;
  }

  // Takes the reading user apart from the configuration, so a test can ask for someone else's.
  Response covered(int64_t user, int64_t config_id) {
    return as(user, "GET", "/api/purchase/items/" + std::to_string(config_id));
  }
};

TEST_F(PurchaseViewsTest, BoardsInfoListsTheCallersLiveBoardsByNameWithTheirGroups) {
  const int64_t dave = api_.createUser("dave@example.com");
  Response none = as(dave, "GET", "/api/purchase/boards-info");
  ASSERT_EQ(none.status, 200);
  expectCors(none);
  // Someone with no boards gets an empty array under "boards", not null or a missing key.
  EXPECT_EQ(none.body, "{\"boards\":[]}\n");

  const char* at = "2024-01-01T00:00:00Z";
  // board_ ("Groceries", Alice's): two groups and an ungrouped item; deleted items count not.
  rawItem(board_, "x", std::string("Produce"), at);
  rawItem(board_, "x", std::string("Dairy"), at);
  // A second "Dairy" item; the group must still be listed once.
  rawItem(board_, "x", std::string("Dairy"), at);
  rawItem(board_, "x", std::nullopt, at);
  rawItem(board_, "x", std::string("Retired"), at, true);
  const int64_t bare = board(alice_, "Attic");  // no live items at all
  rawItem(bare, "x", std::nullopt, at, true);
  const int64_t loose = board(carol_, "Bazaar");  // only ungrouped items, one with ""
  rawItem(loose, "x", std::string(""), at);
  rawItem(loose, "x", std::nullopt, at);
  join(alice_, loose);
  const int64_t gone = board(alice_, "Closed");
  sql("UPDATE shopping_boards SET deleted = TRUE WHERE id = $1", gone);
  // Alice joins and her membership is then removed, so this board must be missing although it is
  // live.
  const int64_t left = board(carol_, "Left");
  join(alice_, left);
  sql("DELETE FROM shopping_board_members WHERE board_id = $1 AND user_id = $2", left, alice_);

  Response res = as(alice_, "GET", "/api/purchase/boards-info");
  ASSERT_EQ(res.status, 200) << res.body;
  // Boards are ordered by name, not by id: Attic, Bazaar, Groceries. Items with NULL and with ""
  // share one "" entry, which comes after the named groups. Attic has no live items, so its list
  // is empty, and "Retired" is missing because its one item is deleted.
  const OrderedJson expected = {
      {"boards",
       {
           {{"id", bare}, {"name", "Attic"}, {"groups", OrderedJson::array()}},
           {{"id", loose}, {"name", "Bazaar"}, {"groups", OrderedJson::array({""})}},
           {{"id", board_},
            {"name", "Groceries"},
            {"groups", OrderedJson::array({"Dairy", "Produce", ""})}},
       }},
  };
  EXPECT_EQ(json(res), expected);
  EXPECT_EQ(keys(json(res)["boards"][0]), (std::vector<std::string>{"id", "name", "groups"}));

  // A member sees the board too.
  OrderedJson bobs = json(as(bob_, "GET", "/api/purchase/boards-info"));
  EXPECT_EQ(ids(bobs["boards"]), std::vector<int64_t>{board_});
}

TEST_F(PurchaseViewsTest, CoveredItemsRefuseOtherUsersConfigurations) {
  const int64_t mine = config(alice_, {{board_, std::nullopt}});
  struct Case {
    int64_t user;
    std::string path;
    int status;
    const char* error;
  };
  // A malformed id gives 400. 99999999999 is a readable number beyond the 32-bit range, and it
  // gets the same 404 as an id that isn't in use.
  const std::vector<Case> cases = {
      {alice_, "/api/purchase/items/x", 400, "Invalid purchase config ID"},
      {alice_, "/api/purchase/items/424242", 404, "Purchase config not found"},
      {alice_, "/api/purchase/items/99999999999", 404, "Purchase config not found"},
      // Bob may use the board, but the configuration is Alice's.
      {bob_, "/api/purchase/items/" + std::to_string(mine), 403, "Access denied"},
  };
  for (const Case& c : cases) {
    Response res = as(c.user, "GET", c.path);
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_EQ(error(res), c.error) << c.path;
    expectCors(res);
  }
  // A configuration without rows is valid and covers nothing.
  Response empty = covered(alice_, config(alice_, {}));
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]\n");
}

TEST_F(PurchaseViewsTest, CoveredItemsFollowTheRowsOnceEachOnUsableBoards) {
  // Creation days in January 2024, which fix the order of the items.
  const auto on = [](int day) { return "2024-01-0" + std::to_string(day) + "T00:00:00Z"; };
  // The items are inserted out of date order, milk before bread, so the expected order can't come
  // from the ids. on() puts a zero before the day and so works for 1 to 9 only.
  const int64_t milk = rawItem(board_, "milk", std::string("Dairy"), on(2));
  const int64_t bread = rawItem(board_, "bread", std::nullopt, on(1));
  const int64_t salt = rawItem(board_, "salt", std::string(""), on(3));
  const int64_t cheese = rawItem(board_, "cheese", std::string("Dairy"), on(4));
  rawItem(board_, "retired", std::string("Dairy"), on(5), true);
  const int64_t second = board(alice_, "Second");
  const int64_t nails = rawItem(second, "nails", std::string("Tools"), on(1));
  const int64_t gone = board(alice_, "Gone");
  rawItem(gone, "lost", std::nullopt, on(1));
  sql("UPDATE shopping_boards SET deleted = TRUE WHERE id = $1", gone);
  const int64_t carols = board(carol_, "Carol's");
  rawItem(carols, "foreign", std::nullopt, on(1));

  struct Case {
    const char* label;
    std::vector<std::pair<int64_t, std::optional<std::string>>> rows;
    std::vector<int64_t> items;
  };
  // For a group followed by its whole board, the first row gives milk and cheese, and the second
  // adds just bread and salt, since an item already covered is not repeated. "dairy" finds nothing
  // because group names are matched with their case.
  const std::vector<Case> cases = {
      {"whole board, oldest first", {{board_, std::nullopt}}, {bread, milk, salt, cheese}},
      {"one group", {{board_, std::string("Dairy")}}, {milk, cheese}},
      {"ungrouped: NULL and empty", {{board_, std::string("")}}, {bread, salt}},
      {"a group no item has", {{board_, std::string("dairy")}}, {}},
      {"a group, then its whole board",
       {{board_, std::string("Dairy")}, {board_, std::nullopt}},
       {milk, cheese, bread, salt}},
      {"rows keep their order",
       {{second, std::nullopt}, {board_, std::string("")}},
       {nails, bread, salt}},
      {"deleted and foreign boards", {{gone, std::nullopt}, {carols, std::nullopt}}, {}},
  };
  for (const Case& c : cases) {
    // Each case stores a new configuration for Alice, so a user may have several and the id picks
    // one.
    Response res = covered(alice_, config(alice_, c.rows));
    ASSERT_EQ(res.status, 200) << c.label << ": " << res.body;
    EXPECT_EQ(ids(json(res)), c.items) << c.label;
  }

  // The item record, as the item routes write it, without a last volume.
  sql("INSERT INTO shopping_item_history (item_id, user_id, name, volume) VALUES ($1, $2, "
      "'milk', 2)",
      milk, alice_);
  OrderedJson items = json(covered(alice_, config(alice_, {{board_, std::string("Dairy")}})));
  EXPECT_EQ(keys(items[0]),
            (std::vector<std::string>{"id", "user_id", "board_id", "author_id", "name",
                                      "group_name", "volume_base", "completed", "created_at"}));
  // Milk was created at midnight UTC on 2 January; the reply shows the same moment in a zone three
  // hours ahead.
  EXPECT_EQ(items[0]["created_at"], "2024-01-02T03:00:00+03:00");

  // A member's configuration stops showing the board once the member has left it.
  const int64_t bobs = config(bob_, {{board_, std::string("Dairy")}});
  // Checked first while Bob is still a member, so that the empty list afterwards can be put down
  // to his leaving.
  EXPECT_EQ(ids(json(covered(bob_, bobs))), (std::vector<int64_t>{milk, cheese}));
  sql("DELETE FROM shopping_board_members WHERE user_id = $1", bob_);
  EXPECT_EQ(covered(bob_, bobs).body, "[]\n");
}

}  // namespace
}  // namespace zentrik::boards::test

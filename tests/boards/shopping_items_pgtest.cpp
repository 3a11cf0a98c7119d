/*
 * Exercises the shopping item, purchase history and group routes as different users, checking both
 * the HTTP answer and what Postgres holds afterwards. Items come from the create route when its
 * behaviour is wanted, and from direct SQL when a state or a time must be fixed. The tests lean on
 * text renderings of rows and instants, so one string comparison covers several columns at once,
 * NULLs included. Most of what they pin down is order: whether access or the body is checked
 * first, which purchase counts as latest, and what survives when an item is retired. Routes mark
 * items deleted and keep their rows, so tests can still query a retired item.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "boards/shopping_fixture.h"
#include "platform/json.h"
#include "platform/time.h"
#include "support/held_transaction.h"
#include "support/log_capture.h"

namespace zentrik::boards::test {
namespace {

using platform::OrderedJson;
using platform::http::Response;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::microseconds;

// Path builders and database readers shared by the tests. The readers go straight to the tables,
// so they also see items whose deleted flag makes the routes answer 404.
class ShoppingItemsTest : public ShoppingTest {
 protected:
  static std::string items(int64_t board_id) {
    return "/api/shopping/boards/" + std::to_string(board_id) + "/items";
  }
  // The tail carries its own leading slash, as in "/complete"; left empty, the path names the item
  // itself.
  static std::string itemPath(int64_t id, const std::string& tail = "") {
    return "/api/shopping/items/" + std::to_string(id) + tail;
  }

  // The row's columns joined by "|", NULL written as "-".
  std::string row(int64_t id) {
    // concat_ws drops NULL arguments together with their separator, so each nullable column is
    // coalesced to "-" to keep the positions fixed. An empty string stays distinct from NULL:
    // "Milk|| Dairy|2|7 days|0|f" has an empty description. Booleans come out as t or f here, and
    // intervals in Postgres's own form, so "1 week" reads "7 days".
    return value(
        "SELECT concat_ws('|', name, COALESCE(description, '-'), COALESCE(group_name, '-'), "
        "volume_base, COALESCE(repetition_period::text, '-'), completed, deleted) "
        "FROM shopping_items WHERE id = $1",
        id);
  }

  // An instant column as whole microseconds since the epoch, which compares exactly and does not
  // depend on a session time zone. 2030-01-02T03:04:05Z gives 1893553445000000, and a NULL column
  // gives "<null>".
  std::string micros(const std::string& column, int64_t id) {
    // The column name is spliced into the statement because a bound parameter can stand for a
    // value but not for an identifier; callers pass literal column names.
    return value("SELECT (EXTRACT(EPOCH FROM " + column +
                     ") * 1000000)::bigint FROM shopping_items WHERE id = $1",
                 id);
  }

  // The counterpart of micros() for instants computed in the test. The two texts compare equal
  // only because Instant ticks in microseconds.
  static std::string microsText(platform::Instant t) {
    return std::to_string(t.time_since_epoch().count());
  }

  // Volumes in the order they were recorded, kept as the database's text so that 0.5 is compared
  // as "0.5" and not as a rounded double.
  std::vector<std::string> historyVolumes(int64_t id) {
    std::vector<std::string> out;
    for (const auto& r : sql("SELECT volume FROM shopping_item_history WHERE item_id = $1 "
                             "ORDER BY id",
                             id)) {
      out.push_back(r[0].as<std::string>());
    }
    return out;
  }
};

TEST_F(ShoppingItemsTest, CreateAnswersTheItemAsSentAndStoresItUnderTheBoardOwner) {
  // Taken ahead of the request, so it is a lower bound for the creation time checked below.
  const platform::Instant before = platform::now();
  // Bob posts to Alice's board so that user_id (the board's owner) and author_id (the sender)
  // differ and cannot be mixed up unnoticed. The blanks around the name and before the group show
  // that the name is trimmed while the group is kept as typed.
  Response res = as(bob_, "POST", items(board_),
                    R"({"name":"  Milk \t","description":"","group_name":" Dairy","volume_base":2,)"
                    R"("repetition_period":"1 week"})");
  ASSERT_EQ(res.status, 201) << res.body;
  expectCors(res);
  EXPECT_EQ(res.headers.value("Content-Type"), "application/json");
  OrderedJson item = json(res);
  // The list fixes the order of the keys as well as their presence. The empty description was sent
  // and so is shown, while next_show_at and last_completed_at, not yet set, have no key.
  EXPECT_EQ(keys(item), (std::vector<std::string>{"id", "user_id", "board_id", "author_id", "name",
                                                  "description", "group_name", "volume_base",
                                                  "repetition_period", "completed", "created_at"}));
  EXPECT_EQ(item["user_id"], alice_);
  EXPECT_EQ(item["board_id"], board_);
  EXPECT_EQ(item["author_id"], bob_);
  EXPECT_EQ(item["name"], "Milk");
  EXPECT_EQ(item["description"], "");
  EXPECT_EQ(item["group_name"], " Dairy");
  EXPECT_EQ(item["volume_base"], 2);
  EXPECT_EQ(item["repetition_period"], "1 week");  // as sent, not read back
  EXPECT_EQ(item["completed"], 0);
  const std::string created = item["created_at"].get<std::string>();
  EXPECT_EQ(created.substr(created.size() - 6), "+03:00") << created;
  auto created_at = platform::parseRFC3339(created);
  ASSERT_TRUE(created_at) << created;
  // The answer carries whole seconds, so the bound is floored too: an item made at 10:00:00.7
  // reads 10:00:00, which is earlier than a start of 10:00:00.5.
  EXPECT_GE(*created_at, std::chrono::floor<std::chrono::seconds>(before));

  const int64_t id = item["id"].get<int64_t>();
  EXPECT_EQ(row(id), "Milk|| Dairy|2|7 days|0|f");
  // The || operator casts a boolean to text as "true", whereas concat_ws in row() writes "t";
  // expected strings have to follow whichever form the query uses.
  EXPECT_EQ(value("SELECT user_id || '|' || author_id || '|' || (next_show_at IS NULL) FROM "
                  "shopping_items WHERE id = $1",
                  id),
            std::to_string(alice_) + "|" + std::to_string(bob_) + "|true");
}

TEST_F(ShoppingItemsTest, CreateStoresABaseVolumeOfOneAndRefusesBadBodies) {
  struct Case {
    const char* body;
    int status;
    const char* error;         // when refused
    const char* volume = "1";  // stored when created
  };
  // A base volume that is absent, null, zero or negative becomes 1, while a positive fraction is
  // kept. Keys match in any letter case, and a name made of blanks and a no-break space counts as
  // empty. A period Postgres cannot read, or a NUL character in a text, is not caught as a bad
  // body and so ends as a 500.
  const Case cases[] = {
      {R"({"name":"a"})", 201, ""},
      {R"({"name":"a","volume_base":0})", 201, ""},
      {R"({"name":"a","volume_base":-2})", 201, ""},
      {R"({"name":"a","volume_base":null,"description":null})", 201, ""},
      {R"({"name":"a","volume_base":0.5})", 201, "", "0.5"},
      {R"({"NAME":"a","Volume_Base":3})", 201, "", "3"},
      {R"({"name":" \u00a0 "})", 400, "Name is required"},
      {R"({})", 400, "Name is required"},
      {"", 400, "Invalid request body"},
      {R"([])", 400, "Invalid request body"},
      {R"({"name":5})", 400, "Invalid request body"},
      {R"({"name":"a","volume_base":"2"})", 400, "Invalid request body"},
      {R"({"name":"a","repetition_period":""})", 500, "Error creating item"},
      {R"({"name":"a","repetition_period":"now and then"})", 500, "Error creating item"},
      {R"({"name":"a\u0000b"})", 500, "Error creating item"},
      {R"({"name":"a","group_name":"x\u0000"})", 500, "Error creating item"},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so a message logged by one body is not credited to the next.
    testing::LogCapture log;
    Response res = as(alice_, "POST", items(board_), c.body);
    ASSERT_EQ(res.status, c.status) << c.body << " -> " << res.body;
    if (c.status != 201) {
      EXPECT_EQ(error(res), c.error) << c.body;
      if (c.status == 500) EXPECT_TRUE(log.contains("Error creating shopping item: ")) << c.body;
      continue;
    }
    OrderedJson item = json(res);
    EXPECT_EQ(
        value("SELECT volume_base FROM shopping_items WHERE id = $1", item["id"].get<int64_t>()),
        c.volume)
        << c.body;
    // Holds for the body that sends an explicit null as well: a null description is left out of
    // the answer, unlike an empty one.
    EXPECT_FALSE(item.contains("description")) << c.body;
  }
  // The six created rows and nothing from the ten refusals. The pattern would also catch a name
  // cut short at its NUL character, which would be stored as plain "a".
  EXPECT_EQ(value("SELECT COUNT(*) FROM shopping_items WHERE name LIKE 'a%'"), "6");
}

TEST_F(ShoppingItemsTest, ListAndCreateCheckTheBoardFirst) {
  // Alice owns this board, so the 404 expected for it comes from the deletion flag and not from a
  // lack of access.
  const int64_t gone = board(alice_, "Old");
  sql("UPDATE shopping_boards SET deleted = TRUE WHERE id = $1", gone);
  struct Case {
    int64_t user;
    std::string path;
    int status;
    const char* error;
  };
  // 99999999999 does not fit in 32 bits, yet it is a well-formed number and so is answered as a
  // missing board, not as an invalid ID or a server error.
  const std::vector<Case> cases = {
      {alice_, "/api/shopping/boards/abc/items", 400, "Invalid board ID"},
      {alice_, items(gone), 404, "Board not found"},
      {alice_, "/api/shopping/boards/99999999999/items", 404, "Board not found"},
      {carol_, items(board_), 403, "Access denied"},
  };
  for (const Case& c : cases) {
    for (const char* method : {"GET", "POST"}) {
      // A body that would be refused shows that the board is checked before the body is read.
      Response res = as(c.user, method, c.path, "not json");
      EXPECT_EQ(res.status, c.status) << method << " " << c.path;
      EXPECT_EQ(error(res), c.error) << method << " " << c.path;
      expectCors(res);
    }
  }
  // Counts the whole table, so a refused POST that wrote to some other board would show up too.
  EXPECT_EQ(value("SELECT COUNT(*) FROM shopping_items"), "0");
}

TEST_F(ShoppingItemsTest, ListShowsLiveItemsOldestFirstWhateverTheirNextShow) {
  // An empty board answers an empty array, not null, and the body ends with a newline.
  Response empty = as(bob_, "GET", items(board_));
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]\n");

  // Inserted before "early" although created a day later, so the list order expected below can
  // come only from created_at and not from the ids.
  const int64_t late = rawItem(board_, "late", std::nullopt, "2024-05-02T10:00:00Z");
  const int64_t early = rawItem(board_, "early", "Dairy", "2024-05-01T10:00:00Z");
  // This row and the one on the other board are older than both expected items; if either leaked
  // in, it would head the list.
  rawItem(board_, "gone", std::nullopt, "2024-04-01T10:00:00Z", true);
  const int64_t other = board(alice_, "Other");
  rawItem(other, "elsewhere", std::nullopt, "2024-04-01T10:00:00Z");
  // A next show 30 days ahead must not hide the item. The quarter-second fractions of the
  // completion time are there to be dropped: 01:02:03.75Z is expected as 04:02:03+03:00.
  sql("UPDATE shopping_items SET next_show_at = NOW() + INTERVAL '30 days', "
      "repetition_period = '1 mon', last_completed_at = '2024-05-03T01:02:03.75Z', "
      "completed = 4 WHERE id = $1",
      late);
  // A purchase exists, yet the expected keys below have no last_volume: the list leaves it out,
  // although a GET of the single item shows it.
  sql("INSERT INTO shopping_item_history (item_id, user_id, name, volume) VALUES ($1, $2, "
      "'late', 3)",
      late, alice_);

  Response res = as(bob_, "GET", items(board_));
  ASSERT_EQ(res.status, 200) << res.body;
  OrderedJson list = json(res);
  EXPECT_EQ(ids(list), (std::vector<int64_t>{early, late}));
  EXPECT_EQ(list[0]["group_name"], "Dairy");
  EXPECT_EQ(list[0]["created_at"], "2024-05-01T13:00:00+03:00");
  const OrderedJson& l = list[1];
  // The description and group are NULL and have no key, while the next show and the last
  // completion, now set, appear in their fixed places.
  EXPECT_EQ(keys(l), (std::vector<std::string>{"id", "user_id", "board_id", "author_id", "name",
                                               "volume_base", "repetition_period", "next_show_at",
                                               "completed", "last_completed_at", "created_at"}));
  EXPECT_EQ(l["repetition_period"], "1 mon");
  EXPECT_EQ(l["completed"], 4);
  EXPECT_EQ(l["last_completed_at"], "2024-05-03T04:02:03+03:00");  // whole seconds
}

// Every route on one item, with a body each would accept.
struct ItemRoute {
  const char* method;
  const char* tail;
  const char* body;
  bool reads_deleted;  // the history still reads a deleted item
};
// The order matters where one item is taken through the table. The PUT body repeats the repetition
// period because an update clears what is not sent; without it the following purchase would retire
// the item and the later routes would answer 404. DELETE stands before the purchase routes, so a
// test that needs the item alive has to skip it.
const ItemRoute kItemRoutes[] = {
    {"GET", "", "", false},
    {"PUT", "", R"({"name":"renamed","repetition_period":"1 day"})", false},
    {"DELETE", "", "", false},
    {"POST", "/complete", "{}", false},
    {"POST", "/postpone", R"({"next_show_at":"2030-01-01T00:00:00Z"})", false},
    {"GET", "/history", "", true},
};

TEST_F(ShoppingItemsTest, ItemRoutesRefuseStrangersAndMissingItems) {
  // The period and the bodies in the table would be accepted from a member, so a refusal below is
  // due to the caller or to the item, not to the request.
  const int64_t id = item(alice_, board_, R"({"name":"Milk","repetition_period":"1 day"})");
  const int64_t gone = item(alice_, board_, R"({"name":"Gone"})");
  sql("UPDATE shopping_items SET deleted = TRUE WHERE id = $1", gone);
  // Compared again after the loop to show that the stranger's PUT, DELETE and purchase changed
  // nothing.
  const std::string before = row(id);
  for (const ItemRoute& r : kItemRoutes) {
    const std::string label = std::string(r.method) + " " + r.tail;
    Response stranger = as(carol_, r.method, itemPath(id, r.tail), r.body);
    EXPECT_EQ(stranger.status, 403) << label;
    EXPECT_EQ(error(stranger), "Access denied") << label;
    expectCors(stranger);

    Response bad = as(alice_, r.method, "/api/shopping/items/x" + std::string(r.tail), r.body);
    EXPECT_EQ(bad.status, 400) << label;
    EXPECT_EQ(error(bad), "Invalid item ID") << label;

    for (const std::string& missing : {std::string("424242"), std::string("99999999999")}) {
      Response res = as(alice_, r.method, "/api/shopping/items/" + missing + r.tail, r.body);
      EXPECT_EQ(res.status, 404) << label << " " << missing;
      EXPECT_EQ(error(res), "Item not found") << label << " " << missing;
    }

    Response deleted = as(alice_, r.method, itemPath(gone, r.tail), r.body);
    EXPECT_EQ(deleted.status, r.reads_deleted ? 200 : 404) << label;
  }
  EXPECT_EQ(row(id), before);
  // row() does not include the next show, so a stranger's postpone would otherwise go unseen.
  EXPECT_EQ(micros("next_show_at", id), "<null>");
  EXPECT_EQ(value("SELECT COUNT(*) FROM shopping_item_history"), "0");
}

TEST_F(ShoppingItemsTest, MembersAndTheOwnerShareEveryItemRoute) {
  const int64_t id = item(bob_, board_, R"({"name":"Milk","repetition_period":"1 day"})");
  for (int64_t user : {alice_, bob_}) {
    for (const ItemRoute& r : kItemRoutes) {
      // Deleting the item on Alice's pass would leave Bob with 404s for the routes that follow.
      if (std::string(r.method) == "DELETE") continue;
      Response res = as(user, r.method, itemPath(id, r.tail), r.body);
      EXPECT_EQ(res.status, 200) << r.method << " " << r.tail << ": " << res.body;
    }
  }
  // One purchase from each of the two users; the item repeats, so the first did not retire it.
  EXPECT_EQ(value("SELECT completed FROM shopping_items WHERE id = $1", id), "2");
  // The rule behind an item does not look at the board's deletion flag: its owner and members
  // still read the history of items the board held.
  sql("UPDATE shopping_boards SET deleted = TRUE WHERE id = $1", board_);
  EXPECT_EQ(as(alice_, "GET", itemPath(id, "/history")).status, 200);
  EXPECT_EQ(as(bob_, "GET", itemPath(id, "/history")).status, 200);
  EXPECT_EQ(as(carol_, "GET", itemPath(id, "/history")).status, 403);
}

TEST_F(ShoppingItemsTest, GetShowsTheVolumeOfTheLatestPurchase) {
  const int64_t id =
      item(alice_, board_, R"({"name":"Milk","volume_base":1,"repetition_period":"1 day"})");
  Response fresh = as(bob_, "GET", itemPath(id));
  ASSERT_EQ(fresh.status, 200) << fresh.body;
  // Before the first purchase the key is missing altogether, not null or zero.
  EXPECT_FALSE(json(fresh).contains("last_volume"));

  ASSERT_EQ(as(bob_, "POST", itemPath(id, "/complete"), R"({"volume":2})").status, 200);
  ASSERT_EQ(as(alice_, "POST", itemPath(id, "/complete"), R"({"volume":3.5})").status, 200);
  // Moves the first purchase an hour back, so which one is latest does not hang on two nearly
  // equal times.
  sql("UPDATE shopping_item_history SET completed_at = completed_at - INTERVAL '1 hour' "
      "WHERE volume = 2");
  Response res = as(bob_, "GET", itemPath(id));
  ASSERT_EQ(res.status, 200);
  OrderedJson got = json(res);
  EXPECT_EQ(keys(got).back(), "last_volume");
  EXPECT_EQ(got["last_volume"], 3.5);
  EXPECT_EQ(got["completed"], 2);

  // Removing the wrong latest purchase brings back the one before it; the count stays.
  const std::string latest = value("SELECT id FROM shopping_item_history WHERE volume = 3.5");
  Response removed = as(bob_, "DELETE", "/api/shopping/history/" + latest);
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(removed.body, "{\"success\":true}\n");
  got = json(as(bob_, "GET", itemPath(id)));
  // The last volume is looked up in the remaining history, so it falls back to 2. The completed
  // count is a separate column that removing an entry does not reduce.
  EXPECT_EQ(got["last_volume"], 2);
  EXPECT_EQ(got["completed"], 2);
}

TEST_F(ShoppingItemsTest, UpdateReplacesEveryEditedFieldAndKeepsThePurchaseState) {
  const int64_t id = item(alice_, board_,
                          R"({"name":"Milk","description":"2%","group_name":"Dairy",)"
                          R"("volume_base":2,"repetition_period":"3 days"})");
  // Puts values in the three purchase columns that an edit must leave alone; they are read back
  // through micros() and row() after the PUT.
  sql("UPDATE shopping_items SET next_show_at = '2030-01-02T03:04:05Z', completed = 5, "
      "last_completed_at = '2024-01-01T00:00:00Z' WHERE id = $1",
      id);
  const std::string next = micros("next_show_at", id);
  const std::string last = micros("last_completed_at", id);

  // Only the name is sent, so the other edited fields are reset: description, group and period to
  // NULL and the base volume to 1. The count of 5 stays, which gives "Bread|-|-|1|-|5|f".
  Response res = as(bob_, "PUT", itemPath(id), R"({"name":" Bread "})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, "{\"message\":\"Item updated successfully\",\"success\":true}\n");
  EXPECT_EQ(row(id), "Bread|-|-|1|-|5|f");
  EXPECT_EQ(micros("next_show_at", id), next);
  EXPECT_EQ(micros("last_completed_at", id), last);

  ASSERT_EQ(as(bob_, "PUT", itemPath(id),
               R"({"name":"Rye","description":"","group_name":"Bakery","volume_base":0.5,)"
               R"("repetition_period":"2 weeks"})")
                .status,
            200);
  // The empty description is stored as an empty string, not as NULL, hence the two bars side by
  // side; "2 weeks" reads back as 14 days.
  EXPECT_EQ(row(id), "Rye||Bakery|0.5|14 days|5|f");

  struct Refusal {
    int64_t user;
    const char* body;
    int status;
    const char* error;
  };
  // Each body that reaches the database carries a valid new name "x", so a partial write would
  // show in the row compared after the loop.
  const Refusal refusals[] = {
      {alice_, R"({"name":"  "})", 400, "Name is required"},
      {alice_, "", 400, "Invalid request body"},
      {alice_, R"({"name":"x","repetition_period":""})", 500, "Error updating item"},
      {alice_, R"({"name":"x\u0000"})", 500, "Error updating item"},
      {carol_, "", 403, "Access denied"},  // access is settled before the body is read
  };
  for (const Refusal& r : refusals) {
    testing::LogCapture log;
    Response refused = as(r.user, "PUT", itemPath(id), r.body);
    EXPECT_EQ(refused.status, r.status) << r.body;
    EXPECT_EQ(error(refused), r.error) << r.body;
    if (r.status == 500) EXPECT_TRUE(log.contains("Error updating shopping item: ")) << r.body;
  }
  EXPECT_EQ(row(id), "Rye||Bakery|0.5|14 days|5|f");
}

TEST_F(ShoppingItemsTest, DeleteRetiresTheItemAndKeepsItsHistory) {
  // The period is needed here: a purchase of an item without one would itself retire it, and the
  // DELETE would then find nothing.
  const int64_t id = item(alice_, board_, R"({"name":"Milk","repetition_period":"1 day"})");
  ASSERT_EQ(as(alice_, "POST", itemPath(id, "/complete"), "{}").status, 200);
  Response res = as(bob_, "DELETE", itemPath(id));
  ASSERT_EQ(res.status, 204);
  EXPECT_EQ(res.body, "");
  expectCors(res);
  // The row remains with its flag set, which is what lets the history route go on finding the
  // item.
  EXPECT_EQ(value("SELECT deleted FROM shopping_items WHERE id = $1", id), "t");
  EXPECT_EQ(as(bob_, "GET", itemPath(id)).status, 404);
  EXPECT_EQ(as(bob_, "GET", items(board_)).body, "[]\n");
  Response history = as(bob_, "GET", itemPath(id, "/history"));
  ASSERT_EQ(history.status, 200);
  EXPECT_EQ(json(history).size(), 1u);
}

// Buying a repeating item counts from the midnight that begins the day in the process's own zone
// (here Tokyo, neither UTC nor TIMEZONE's Moscow), stretched by volume over base volume.
TEST_F(ShoppingItemsTest, BuyingMovesARepeatingItemInProportionToTheVolume) {
  // Set before the purchases because the rule works in the process's zone. A purchase at
  // 2024-05-10T20:00Z falls on 11 May in Tokyo, whose midnight is 2024-05-10T15:00Z; with a weekly
  // period and twice the base volume the next show is 2024-05-24T15:00Z. Moscow's midnight for the
  // same moment would be six hours later than a day earlier's Tokyo one, so a wrong zone gives a
  // different instant.
  ScopedEnv tz("TZ", "Asia/Tokyo");
  auto zone = platform::loadZone("Asia/Tokyo");
  ASSERT_TRUE(zone);
  struct Case {
    const char* body;
    double base;
    microseconds offset;
    const char* bought;
  };
  // The offset is seven days times volume over base: 0.5 over 1 gives three and a half days, and 3
  // over 1.5 gives fourteen. A volume that is absent, null, zero or negative falls back to the
  // base volume, a ratio of one. With a base of 1 that looks the same as a fixed 1; the one-off
  // item test, with a base of 2, tells them apart.
  const Case cases[] = {
      {"{}", 1, days(7), "1"},
      {R"({"volume":null})", 1, days(7), "1"},
      {R"({"volume":0})", 1, days(7), "1"},
      {R"({"volume":-1})", 1, days(7), "1"},
      {R"({"volume":2})", 1, days(14), "2"},
      {R"({"volume":0.5})", 1, days(3) + hours(12), "0.5"},
      {R"({"volume":1})", 2, days(3) + hours(12), "1"},
      {R"({"Volume":3})", 1.5, days(14), "3"},
  };
  for (const Case& c : cases) {
    const int64_t id = item(alice_, board_,
                            R"({"name":"Milk","repetition_period":"1 week","volume_base":)" +
                                std::to_string(c.base) + "}");
    // The instants on either side of the request bracket the purchase, both for choosing the
    // midnight and for checking the recorded time.
    const platform::Instant before = platform::now();
    Response res = as(bob_, "POST", itemPath(id, "/complete"), c.body);
    const platform::Instant after = platform::now();
    ASSERT_EQ(res.status, 200) << c.body << ": " << res.body;
    EXPECT_EQ(res.body, "{\"message\":\"Item completed successfully\",\"success\":true}\n");

    // The request may straddle midnight; either day's answer is right then.
    const std::string got = micros("next_show_at", id);
    // A fixed offset can be added to the midnight because Tokyo has no daylight saving, so each
    // day there is 24 hours long.
    const std::string from_before = microsText(platform::localMidnight(before, *zone) + c.offset);
    const std::string from_after = microsText(platform::localMidnight(after, *zone) + c.offset);
    EXPECT_TRUE(got == from_before || got == from_after)
        << c.body << ": " << got << " vs " << from_before;

    EXPECT_EQ(value("SELECT completed || '|' || deleted FROM shopping_items WHERE id = $1", id),
              "1|false");
    // Also fails the test if the column is still NULL, since "<null>" cannot be parsed as a
    // number.
    const int64_t last = std::stoll(micros("last_completed_at", id));
    EXPECT_GE(last, before.time_since_epoch().count());
    EXPECT_LE(last, after.time_since_epoch().count());
    EXPECT_EQ(historyVolumes(id), std::vector<std::string>{c.bought}) << c.body;
    // The history row names the buyer, Bob, not the board's owner, and carries the same instant as
    // the item's last completion, down to the microsecond.
    EXPECT_EQ(value("SELECT (user_id = $2)::text || '|' || name || '|' || "
                    "(EXTRACT(EPOCH FROM completed_at) * 1000000)::bigint FROM "
                    "shopping_item_history WHERE item_id = $1",
                    id, bob_),
              "true|Milk|" + std::to_string(last));
  }
}

// Periods the rule cannot place, and a stretch beyond any storable date, count the purchase and
// leave the next show alone; a clock-form period (how hours read back) moves from midnight.
TEST_F(ShoppingItemsTest, BuyingWithoutAPlaceableNextShowOnlyCounts) {
  ScopedEnv tz("TZ", "Asia/Tokyo");
  auto zone = platform::loadZone("Asia/Tokyo");
  ASSERT_TRUE(zone);
  struct Case {
    const char* period;
    const char* body;
    std::optional<microseconds> offset;  // nullopt: next show unchanged
  };
  // A period of no length gives no step forward, and a week times 1e300 overflows any date. "2
  // hours" is added to midnight, not to the time of purchase, so something bought at 15:00 in
  // Tokyo gets 02:00 that same day, already past.
  const Case cases[] = {
      {"0 days", "{}", std::nullopt},
      {"1 week", R"({"volume":1e300})", std::nullopt},
      {"2 hours", "{}", hours(2)},
  };
  for (const Case& c : cases) {
    const int64_t id = item(
        alice_, board_, std::string(R"({"name":"Tea","repetition_period":")") + c.period + "\"}");
    // A known value set beforehand distinguishes a next show left alone from one that was cleared
    // or moved.
    sql("UPDATE shopping_items SET next_show_at = '2031-01-01T00:00:00Z' WHERE id = $1", id);
    const std::string kept = micros("next_show_at", id);
    const platform::Instant before = platform::now();
    Response res = as(bob_, "POST", itemPath(id, "/complete"), c.body);
    ASSERT_EQ(res.status, 200) << c.period << ": " << res.body;
    EXPECT_EQ(value("SELECT completed || '|' || deleted FROM shopping_items WHERE id = $1", id),
              "1|false")
        << c.period;
    EXPECT_EQ(historyVolumes(id).size(), 1u) << c.period;
    if (!c.offset) {
      EXPECT_EQ(micros("next_show_at", id), kept) << c.period;
    } else {
      EXPECT_EQ(micros("next_show_at", id),
                microsText(platform::localMidnight(before, *zone) + *c.offset))
          << c.period;
    }
  }
}

TEST_F(ShoppingItemsTest, BuyingAOneOffItemRetiresItAndKeepsItsHistory) {
  // Without a repetition period the item is a one-off. The base of 2 shows that a purchase sent
  // with an empty object records the base volume, as the history confirms below.
  const int64_t id = item(bob_, board_, R"({"name":"Cake","volume_base":2})");
  Response res = as(bob_, "POST", itemPath(id, "/complete"), "{}");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(row(id), "Cake|-|-|2|-|1|t");
  EXPECT_NE(micros("last_completed_at", id), "<null>");
  EXPECT_EQ(micros("next_show_at", id), "<null>");
  EXPECT_EQ(as(bob_, "GET", items(board_)).body, "[]\n");
  EXPECT_EQ(error(as(bob_, "GET", itemPath(id))), "Item not found");
  // A retired item cannot be bought again, so its count and history stay at one purchase.
  EXPECT_EQ(error(as(bob_, "POST", itemPath(id, "/complete"), "{}")), "Item not found");
  OrderedJson history = json(as(alice_, "GET", itemPath(id, "/history")));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["name"], "Cake");
  EXPECT_EQ(history[0]["volume"], 2);
}

// The other purchase has claimed the item but not committed yet when this one reads it, so both
// see it live; this one must wait for the claim and then find the item gone.
TEST_F(ShoppingItemsTest, OfTwoPurchasesOfAOneOffItemAtOnceOnlyTheFirstCounts) {
  const int64_t id = item(bob_, board_, R"({"name":"Cake"})");
  // The open transaction's UPDATE keeps a lock on the item's row until it commits, while plain
  // reads still see the committed version, in which the item is live.
  testing::HeldTransaction first(api_.db());
  first.exec(
      "UPDATE shopping_items SET completed = completed + 1, last_completed_at = NOW(), "
      "deleted = TRUE WHERE id = $1",
      id);
  first.exec(
      "INSERT INTO shopping_item_history (item_id, user_id, name, volume, completed_at) "
      "VALUES ($1, $2, 'Cake', 1, NOW())",
      id, alice_);

  bool waited = false;
  Response second = first.commitOnceWaitedFor(
      [&] { return as(bob_, "POST", itemPath(id, "/complete"), "{}"); }, waited);
  // Without a real wait the 404 would prove little: a request that ran after the commit would find
  // the item deleted at its first read.
  ASSERT_TRUE(waited) << "the second purchase never reached the item's row";
  EXPECT_EQ(second.status, 404);
  EXPECT_EQ(error(second), "Item not found");
  // The count is 1, from the held transaction alone; the second purchase added neither to it nor
  // to the history.
  EXPECT_EQ(row(id), "Cake|-|-|1|-|1|t");
  EXPECT_EQ(historyVolumes(id).size(), 1u);
}

TEST_F(ShoppingItemsTest, APurchaseWhoseHistoryRowFailsIsNotKept) {
  const int64_t one_off = item(bob_, board_, R"({"name":"Poison"})");
  const int64_t repeating = item(bob_, board_, R"({"name":"Poison","repetition_period":"7 days"})");
  sql("UPDATE shopping_items SET next_show_at = '2030-01-02T03:04:05Z' WHERE id = $1", repeating);
  // Makes the history insert fail while the item's own update remains valid, so the purchase
  // breaks partway through.
  sql("ALTER TABLE shopping_item_history ADD CONSTRAINT no_poison CHECK (name <> 'Poison')");

  // Covers both outcomes of a purchase, retiring an item and moving its next show, since each must
  // be undone when the history row cannot be written.
  for (const int64_t id : {one_off, repeating}) {
    testing::LogCapture log;
    Response res = as(bob_, "POST", itemPath(id, "/complete"), "{}");
    EXPECT_EQ(res.status, 500) << id;
    EXPECT_EQ(error(res), "Error completing item") << id;
    EXPECT_TRUE(log.contains("Error inserting shopping item history: ")) << id;
    // The third field tests last_completed_at for NULL, so "0|f|t" means not counted, not deleted
    // and never completed.
    EXPECT_EQ(value("SELECT concat_ws('|', completed, deleted, last_completed_at IS NULL) "
                    "FROM shopping_items WHERE id = $1",
                    id),
              "0|f|t")
        << id;
    EXPECT_TRUE(historyVolumes(id).empty()) << id;
  }
  // 2030-01-02T03:04:05Z, the value set before the purchase: the failed purchase did not move it
  // either.
  EXPECT_EQ(micros("next_show_at", repeating), "1893553445000000");
}

TEST_F(ShoppingItemsTest, BuyingReadsTheBodyBeforeTheItem) {
  const int64_t id = item(alice_, board_, R"({"name":"Milk","repetition_period":"1 day"})");
  struct Case {
    int64_t user;
    std::string path;
    const char* body;
  };
  // Carol and the unknown item would otherwise earn 403 and 404, so a 400 for them shows that the
  // body is judged first. Updating an item goes the other way round and settles access before the
  // body.
  const std::vector<Case> cases = {
      {alice_, itemPath(id, "/complete"), ""},
      {alice_, itemPath(id, "/complete"), R"({"volume":"2"})"},
      {carol_, itemPath(id, "/complete"), ""},
      {alice_, "/api/shopping/items/424242/complete", ""},
  };
  for (const Case& c : cases) {
    Response res = as(c.user, "POST", c.path, c.body);
    EXPECT_EQ(res.status, 400) << c.path << " " << c.body;
    EXPECT_EQ(error(res), "Invalid request body") << c.path << " " << c.body;
  }
  EXPECT_EQ(value("SELECT completed FROM shopping_items WHERE id = $1", id), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM shopping_item_history"), "0");
}

TEST_F(ShoppingItemsTest, PostponeSetsOrClearsTheNextShowOnly) {
  const int64_t id = item(alice_, board_, R"({"name":"Milk","repetition_period":"1 day"})");
  const std::string known = "1893456000000000";  // 2030-01-01T00:00:00Z
  struct Case {
    const char* body;
    int status;
    const char* stored;  // epoch microseconds, "<null>", or nullptr for unchanged
    const char* error = "";
  };
  // An instant is stored in full: 09:00+03:00 is 06:00Z, or 1741932000000000, and microseconds are
  // kept. A past date is accepted. Null, an empty string and a missing key each clear the next
  // show, while a bare date or a time without an offset is refused.
  const Case cases[] = {
      {R"({"next_show_at":"2025-03-14T09:00:00+03:00"})", 200, "1741932000000000"},
      {R"({"next_show_at":"2025-03-14T06:00:00.123456Z"})", 200, "1741932000123456"},
      {R"({"next_show_at":"2001-01-01T00:00:00Z"})", 200, "978307200000000"},
      {R"({"next_show_at":null})", 200, "<null>"},
      {R"({"next_show_at":""})", 200, "<null>"},
      {"{}", 200, "<null>"},
      {R"({"next_show_at":"2025-03-14"})", 400, nullptr, "Invalid date format. Use RFC3339 format"},
      {R"({"next_show_at":"2025-03-14T09:00:00"})", 400, nullptr,
       "Invalid date format. Use RFC3339 format"},
      {"", 400, nullptr, "Invalid request body"},
      {R"({"next_show_at":5})", 400, nullptr, "Invalid request body"},
  };
  for (const Case& c : cases) {
    // Restored before each case, so an unchanged result cannot be a leftover from the case before.
    sql("UPDATE shopping_items SET next_show_at = to_timestamp($2::bigint / 1000000.0) "
        "WHERE id = $1",
        id, known);
    Response res = as(bob_, "POST", itemPath(id, "/postpone"), c.body);
    ASSERT_EQ(res.status, c.status) << c.body << ": " << res.body;
    if (c.status == 200) {
      EXPECT_EQ(res.body, "{\"message\":\"Item postponed successfully\",\"success\":true}\n");
    } else {
      EXPECT_EQ(error(res), c.error) << c.body;
    }
    EXPECT_EQ(micros("next_show_at", id), c.stored ? c.stored : known) << c.body;
  }
  // The name, volume, period, count and deletion flag are as they were created; postponing is not
  // a purchase.
  EXPECT_EQ(row(id), "Milk|-|-|1|1 day|0|f");

  // A bad body is refused before the item is looked at.
  Response stranger = as(carol_, "POST", itemPath(id, "/postpone"), "");
  EXPECT_EQ(stranger.status, 400);

  // Answers show the instant in whole seconds at TIMEZONE's offset.
  ASSERT_EQ(as(bob_, "POST", itemPath(id, "/postpone"),
               R"({"next_show_at":"2025-03-14T09:00:00.9+03:00"})")
                .status,
            200);
  // The nine tenths are cut off, not rounded up to :01.
  EXPECT_EQ(json(as(bob_, "GET", itemPath(id)))["next_show_at"], "2025-03-14T09:00:00+03:00");
}

TEST_F(ShoppingItemsTest, HistoryListsTheTenLatestPurchasesNewestFirst) {
  const int64_t id = item(alice_, board_, R"({"name":"Milk","repetition_period":"1 day"})");
  Response empty = as(bob_, "GET", itemPath(id, "/history"));
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]\n");

  // Each purchase keeps the name the item had then.
  ASSERT_EQ(as(bob_, "POST", itemPath(id, "/complete"), R"({"volume":4})").status, 200);
  // The period is sent again because leaving it out would turn the item into a one-off.
  ASSERT_EQ(
      as(bob_, "PUT", itemPath(id), R"({"name":"Oat milk","repetition_period":"1 day"})").status,
      200);
  // Volumes 0 to 10, each dated that many days after 1 June 2024. Together with the Milk purchase
  // that makes twelve entries, of which ten are listed. Milk has the lowest id but the latest
  // time, so its place at the top shows that the order follows the completion time.
  for (int i = 0; i < 11; ++i) {
    sql("INSERT INTO shopping_item_history (item_id, user_id, name, volume, completed_at) "
        "VALUES ($1, $2, 'Oat milk', $3, TIMESTAMPTZ '2024-06-01 10:00:00.5+00' + $3 * "
        "INTERVAL '1 day')",
        id, alice_, i);
  }
  OrderedJson history = json(as(bob_, "GET", itemPath(id, "/history")));
  ASSERT_EQ(history.size(), 10u);
  EXPECT_EQ(keys(history[0]), (std::vector<std::string>{"id", "name", "volume", "completed_at"}));
  EXPECT_EQ(history[0]["name"], "Milk");  // bought just now, with its old name
  EXPECT_EQ(history[0]["volume"], 4);
  EXPECT_EQ(history[1]["name"], "Oat milk");
  EXPECT_EQ(history[1]["volume"], 10);
  // Volume 10 was bought on 11 June at 10:00:00.5 UTC, shown in Moscow time without the half
  // second.
  EXPECT_EQ(history[1]["completed_at"], "2024-06-11T13:00:00+03:00");
  EXPECT_EQ(history[9]["volume"], 2);  // the two oldest fall off
}

TEST_F(ShoppingItemsTest, HistoryBodyIsWrittenExactly) {
  const int64_t id = item(alice_, board_, R"({"name":"Milk","repetition_period":"1 day"})");
  // Writes a purchase with a chosen name, volume and time and returns its id, which the exact body
  // below has to contain.
  auto bought = [&](const std::string& name, double volume, const std::string& at) {
    return sql("INSERT INTO shopping_item_history (item_id, user_id, name, volume, completed_at) "
               "VALUES ($1, $2, $3, $4, $5::timestamptz) RETURNING id",
               id, alice_, name, volume, at)[0][0]
        .as<int64_t>();
  };
  const int64_t older = bought("Milk", 2, "2024-06-01 09:30:00+00");
  const int64_t newer = bought("Tea \"<green>\" & \\", 1.5, "2024-06-02 10:00:00.75+00");

  Response res = as(bob_, "GET", itemPath(id, "/history"));
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body,
            R"([{"id":)" + std::to_string(newer) +
                R"(,"name":"Tea \"\u003cgreen\u003e\" \u0026 \\","volume":1.5,)"
                R"("completed_at":"2024-06-02T13:00:00+03:00"},{"id":)" +
                std::to_string(older) +
                R"(,"name":"Milk","volume":2,"completed_at":"2024-06-01T12:30:00+03:00"}])"
                "\n");
}

TEST_F(ShoppingItemsTest, DeletingAHistoryEntryChecksTheEntryAndItsBoard) {
  const int64_t id = item(alice_, board_, R"({"name":"Cake"})");
  ASSERT_EQ(as(bob_, "POST", itemPath(id, "/complete"), "{}").status, 200);  // retires it
  const std::string entry = value("SELECT id FROM shopping_item_history WHERE item_id = $1", id);
  // No item has this id. Access to an entry is decided through its item, so here the lookup fails
  // and the answer is a 500 with a log line, not a 404.
  sql("INSERT INTO shopping_item_history (item_id, user_id, name, volume) VALUES (777777, $1, "
      "'orphan', 1)",
      alice_);
  const std::string orphan = value("SELECT id FROM shopping_item_history WHERE name = 'orphan'");

  struct Case {
    int64_t user;
    std::string id;
    int status;
    const char* error;
  };
  const std::vector<Case> cases = {
      {alice_, "x", 400, "Invalid history ID"},
      {alice_, "424242", 404, "History entry not found"},
      {alice_, "99999999999", 404, "History entry not found"},
      {carol_, entry, 403, "Access denied"},
      {alice_, orphan, 500, "Error deleting history entry"},
  };
  for (const Case& c : cases) {
    testing::LogCapture log;
    Response res = as(c.user, "DELETE", "/api/shopping/history/" + c.id);
    EXPECT_EQ(res.status, c.status) << c.id;
    EXPECT_EQ(error(res), c.error) << c.id;
    if (c.status == 500) {
      EXPECT_TRUE(log.contains("Error getting shopping item for history delete: "));
    }
  }
  // Both the real entry and the orphan survive the refusals.
  EXPECT_EQ(value("SELECT COUNT(*) FROM shopping_item_history"), "2");

  // The entry of a retired one-off item can still be removed; the purchase count stays.
  ASSERT_EQ(as(bob_, "DELETE", "/api/shopping/history/" + entry).status, 200);
  EXPECT_EQ(value("SELECT COUNT(*) FROM shopping_item_history WHERE item_id = $1", id), "0");
  EXPECT_EQ(value("SELECT completed FROM shopping_items WHERE id = $1", id), "1");
  // Unlike items, history entries are really removed, so a second delete finds nothing.
  EXPECT_EQ(error(as(bob_, "DELETE", "/api/shopping/history/" + entry)), "History entry not found");
}

TEST_F(ShoppingItemsTest, GroupSuggestionsCoverTheLiveItemsOfTheCallersLiveBoards) {
  const int64_t second = board(alice_, "Second");
  const int64_t gone = board(alice_, "Gone");
  const int64_t carols = board(carol_, "Carol's");
  const int64_t joined = board(carol_, "Shared with Bob");
  join(bob_, joined);
  const char* at = "2024-01-01T00:00:00Z";
  // Names differing in case or in a trailing space are separate suggestions, and the empty one is
  // not suggested. NULL groups, deleted items and deleted boards, set up below, add nothing
  // either.
  for (const char* group : {"Dairy", "dairy", "Dairy ", "Bakery", ""}) {
    rawItem(board_, "x", std::string(group), at);
  }
  rawItem(board_, "x", std::nullopt, at);
  rawItem(board_, "x", std::string("Retired"), at, true);
  // The same name on two of Alice's boards must appear once in her answer.
  rawItem(second, "x", std::string("Dairy"), at);
  rawItem(second, "x", std::string("Zeta"), at);
  rawItem(gone, "x", std::string("Gone"), at);
  sql("UPDATE shopping_boards SET deleted = TRUE WHERE id = $1", gone);
  rawItem(carols, "x", std::string("Carol's"), at);
  rawItem(joined, "x", std::string("Joined"), at);

  // The expected names in the database's own text order.
  const auto sorted = [&](const std::string& array) {
    // Sorting in the database spares the test from assuming a collation, which decides where
    // "dairy" falls next to "Zeta". json_agg over no rows gives NULL, not an empty array, so Dave,
    // who has no boards, is checked by the raw body instead.
    return platform::parseJson(
               value("SELECT json_agg(x ORDER BY x)::text FROM unnest($1::text[]) x", array))
        .value();
  };
  struct Case {
    int64_t user;
    std::string names;  // a text array, "{}" for none
  };
  const int64_t dave = api_.createUser("dave@example.com");
  // "Dairy " is quoted because an array literal drops the blanks around an unquoted element. Bob
  // gets names from both boards he joined but not from Carol's other board, and Carol gets nothing
  // from Alice's.
  const std::vector<Case> cases = {
      {alice_, R"({Bakery,Dairy,"Dairy ",Zeta,dairy})"},
      {bob_, R"({Bakery,Dairy,"Dairy ",Joined,dairy})"},
      {carol_, R"({Carol's,Joined})"},
  };
  for (const Case& c : cases) {
    Response res = as(c.user, "GET", "/api/shopping/groups");
    ASSERT_EQ(res.status, 200) << res.body;
    expectCors(res);
    EXPECT_EQ(json(res), sorted(c.names)) << c.names;
  }
  EXPECT_EQ(as(dave, "GET", "/api/shopping/groups").body, "[]\n");
}

}  // namespace
}  // namespace zentrik::boards::test

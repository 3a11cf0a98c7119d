/*
 * Drives the board routes as signed-in users and checks both the HTTP answers and the rows left in
 * PostgreSQL. One set of tests runs twice, for wishlist and for shopping boards; a Kind record
 * carries the route prefix, table names and SQL that differ, and the fixture's helpers build paths
 * and queries from it. Most tests follow the same path: create a board, switch its invites on to
 * get a token, let other users join with that token, then call the route under test. That order
 * matters, since a token appears only once invites have been enabled or renewed. The last test
 * stands outside the fixture because it needs both kinds at once.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "boards/board_access.h"
#include "boards/board_handlers.h"
#include "platform/json.h"
#include "server/handler.h"
#include "server/reply.h"
#include "support/api.h"
#include "support/held_transaction.h"
#include "support/log_capture.h"
#include "support/route_test.h"
#include "support/scoped_env.h"
#include "support/scoped_setting.h"

namespace zentrik::boards {
namespace {

using platform::OrderedJson;
using platform::http::Request;
using platform::http::Response;

// What differs between the two kinds of board, as the routes and tables show it.
struct Kind {
  // Becomes the last part of the test name, so it must be unique among the kinds and use only
  // letters, digits and underscores.
  const char* label;
  BoardKind kind;
  std::string api;  // route prefix
  // Table names are joined into the SQL text, because PostgreSQL takes values but not identifiers
  // as bound parameters.
  std::string boards_table;
  std::string members_table;
  std::string items_table;
  std::string invite_path;
  std::string insert_item;  // ($1 board, $2 board owner) RETURNING id
  std::string finish_item;  // ($1 item): a completed (or bought) state
  // Start of the log line for a failed insert. The database's own message must follow it directly.
  std::string log_create;
};

// Names the case in test listings instead of dumping the record's bytes.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.label; }

// Filled by position, so the entries must stay in the order of the fields in Kind. Swapping two
// strings would still compile.
const Kind kWishKind = {
    "Wish",
    BoardKind::kWish,
    "/api/wishlist",
    "wishlist_boards",
    "wishlist_board_members",
    "wishlist_items",
    "/invite/",
    "INSERT INTO wishlist_items (user_id, author_id, board_id, name, completed, deleted) "
    "VALUES ($2, $2, $1, 'wish', FALSE, FALSE) RETURNING id",
    "UPDATE wishlist_items SET completed = TRUE, rejected = TRUE WHERE id = $1",
    "Error creating board: ",
};

// The item statements differ in more than the table name: author and board columns come in another
// order, so the placeholders read $2, $1, $2 to keep $1 as the board, and completed takes a number
// here instead of a boolean. The log prefix names shopping, although the error text sent to the
// client is the same for both kinds.
const Kind kShoppingKind = {
    "Shopping",
    BoardKind::kShopping,
    "/api/shopping",
    "shopping_boards",
    "shopping_board_members",
    "shopping_items",
    "/shopping-invite/",
    "INSERT INTO shopping_items (user_id, board_id, author_id, name, volume_base) "
    "VALUES ($2, $1, $2, 'milk', 1) RETURNING id",
    "UPDATE shopping_items SET completed = 3 WHERE id = $1",
    "Error creating shopping board: ",
};

using testing::ScopedEnv;

// Each test starts with three users and no boards. Alice usually owns the board, Bob joins it, and
// Carol is the outsider or second member.
class BoardRoutesTest : public testing::RouteTest<::testing::TestWithParam<Kind>> {
 protected:
  void SetUp() override {
    alice_ = api_.createUser("alice@example.com");
    bob_ = api_.createUser("bob@example.com");
    carol_ = api_.createUser("carol@example.com");
    // Only Alice gets a name. Bob and Carol stay without one so that tests can see what the routes
    // show for a nameless user.
    sql("UPDATE users SET name = 'Alice' WHERE id = $1", alice_);
  }

  // GetParam is valid only while a parameterised test runs, so this can't be used in static setup.
  const Kind& k() const { return GetParam(); }

  // Paths are under the kind's route prefix.
  Response as(int64_t user, const std::string& method, const std::string& path,
              const std::string& body = "") {
    return api_.callAs(user, method, k().api + path, body);
  }

  // A board made through the route; its creation time is then set so the order is known.
  int64_t board(int64_t owner, const std::string& name, const char* created_at = nullptr) {
    // The name is pasted into the JSON unescaped, so it must hold no quotes, backslashes or
    // control characters. A failed create is reported but doesn't stop the test; an answer without
    // an id yields 0.
    Response res = as(owner, "POST", "/boards", R"({"name":")" + name + R"("})");
    EXPECT_EQ(res.status, 201) << res.body;
    int64_t id = json(res).value("id", int64_t{0});
    // Boards made within one test get nearly equal creation times, so tests that check order or an
    // exact time pass their own.
    if (created_at) {
      sql("UPDATE " + k().boards_table + " SET created_at = $2::timestamptz WHERE id = $1", id,
          std::string(created_at));
    }
    return id;
  }

  std::string enableInvites(int64_t owner, int64_t board_id) {
    // Sends only the switch, which leaves the board's name alone. A board that already has a token
    // gives back the same one, so calling this again is harmless to links already handed out.
    Response res =
        as(owner, "PUT", "/boards/" + std::to_string(board_id), R"({"invite_enabled":true})");
    EXPECT_EQ(res.status, 200) << res.body;
    return json(res).value("invite_token", std::string());
  }

  void join(int64_t user, const std::string& token) {
    // Expects 201, so it suits only a user who is neither the owner nor a member yet; both of
    // those are answered with 400.
    Response res = as(user, "POST", "/invite/" + token + "/join");
    EXPECT_EQ(res.status, 201) << res.body;
  }

  static void expectCors(const Response& res) {
    EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res.headers.value("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
  }

  int64_t alice_ = 0;
  int64_t bob_ = 0;
  int64_t carol_ = 0;
};

// Gives names such as Kinds/BoardRoutesTest.MembersListLeaveAndRemoval/Wish, so one kind can be
// picked with a test filter. Without the lambda the cases would end in 0 and 1.
INSTANTIATE_TEST_SUITE_P(Kinds, BoardRoutesTest, ::testing::Values(kWishKind, kShoppingKind),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.label);
                         });

TEST_P(BoardRoutesTest, CreateAnswersTheNewBoardAndStoresTheTrimmedName) {
  testing::ScopedSetting base(api_.app().config.webhook_base_url, "https://app.example");
  // In the raw string \t is a JSON escape, so the server receives a real tab after the name. The
  // body also asks for invites to be on, which creation ignores: the answer and the row both say
  // false.
  Response res = as(alice_, "POST", "/boards", R"({"name":"  Trip \t","invite_enabled":true})");
  ASSERT_EQ(res.status, 201) << res.body;
  expectCors(res);
  EXPECT_EQ(res.headers.value("Content-Type"), "application/json");
  OrderedJson b = json(res);
  // Compares key order as well as presence, which is why the body is parsed as OrderedJson. No
  // invite_url may appear even though a base URL is set.
  EXPECT_EQ(keys(b), (std::vector<std::string>{"id", "owner_id", "name", "invite_enabled",
                                               "member_count", "is_owner", "created_at"}));
  EXPECT_EQ(b["owner_id"], alice_);
  EXPECT_EQ(b["name"], "Trip");
  EXPECT_EQ(b["invite_enabled"], false);
  EXPECT_EQ(b["member_count"], 0);
  EXPECT_EQ(b["is_owner"], true);

  const std::string id = std::to_string(b["id"].get<int64_t>());
  // Joining with || turns a boolean into 'true' or 'false', but a single NULL would make the whole
  // result NULL. COALESCE therefore shows a missing token as '-'.
  EXPECT_EQ(value("SELECT name || '|' || invite_enabled || '|' || COALESCE(invite_token, '-') || "
                  "'|' || deleted FROM " +
                      k().boards_table + " WHERE id = $1::int",
                  id),
            "Trip|false|-|false");
}

TEST_P(BoardRoutesTest, CreateRefusesBadBodiesAndBlankNames) {
  struct Case {
    const char* body;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"", 400, "Invalid request body"},
      {"not json", 400, "Invalid request body"},
      {R"({"name":5})", 400, "Invalid request body"},
      {R"({"name":"x","invite_enabled":"yes"})", 400, "Invalid request body"},
      {"[]", 400, "Invalid request body"},
      {R"({"name":" \u00a0 "})", 400, "Name is required"},
      {"{}", 400, "Name is required"},
      {"null", 400, "Name is required"},
  };
  for (const Case& c : cases) {
    Response res = as(alice_, "POST", "/boards", c.body);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(error(res), c.error) << c.body;
  }
  // Counts the whole table, so a row left by any of the cases above would show.
  EXPECT_EQ(value("SELECT COUNT(*) FROM " + k().boards_table), "0");
}

TEST_P(BoardRoutesTest, NameThatTheDatabaseCannotHoldFailsTheCreateWithItsLogLine) {
  testing::LogCapture log;
  // The zero character is valid JSON and the name isn't blank, so the request passes both checks
  // and fails only at the insert, since PostgreSQL text can't hold a zero byte. That makes it a
  // 500 and not a 400.
  Response res = as(alice_, "POST", "/boards", R"({"name":"a\u0000b"})");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(error(res), "Error creating board");
  // The client sees only the general message while the cause goes to the log. Prefix and cause are
  // matched as one string, so nothing may come between them.
  EXPECT_TRUE(log.contains(k().log_create + "invalid byte sequence"));
  EXPECT_EQ(value("SELECT COUNT(*) FROM " + k().boards_table), "0");
}

TEST_P(BoardRoutesTest, ListShowsEachBoardOnceOwnBoardsFirstNewestFirst) {
  testing::ScopedSetting base(api_.app().config.webhook_base_url, "https://app.example");
  // A user without boards gets an empty array, not null.
  EXPECT_EQ(as(carol_, "GET", "/boards").body, "[]\n");

  // The dates interleave the two owners on purpose. Sorting by date alone would give bobs_new,
  // new_own, bobs_old, old_own, so the expected order holds only if ownership is compared first
  // and the date second.
  int64_t old_own = board(alice_, "old", "2024-01-01T00:00:00Z");
  int64_t new_own = board(alice_, "new", "2024-03-01T00:00:00Z");
  int64_t bobs_old = board(bob_, "bob old", "2024-01-15T00:00:00Z");
  int64_t bobs_new = board(bob_, "bob new", "2024-06-01T00:00:00Z");
  // Has the latest date of all and is never shared with Alice, so a leak would add a fifth entry.
  int64_t unrelated = board(bob_, "not shared", "2024-07-01T00:00:00Z");
  (void)unrelated;
  join(alice_, enableInvites(bob_, bobs_old));
  join(carol_, enableInvites(bob_, bobs_old));  // a second member must not list it twice
  join(alice_, enableInvites(bob_, bobs_new));
  std::string own_token = enableInvites(alice_, old_own);

  Response res = as(alice_, "GET", "/boards");
  ASSERT_EQ(res.status, 200) << res.body;
  OrderedJson list = json(res);
  // Must stop the test on failure, because entries 1 and 3 are read by index below.
  ASSERT_EQ(list.size(), 4u) << res.body;
  std::vector<int64_t> ids;
  for (const auto& b : list) ids.push_back(b["id"].get<int64_t>());
  EXPECT_EQ(ids, (std::vector<int64_t>{new_own, old_own, bobs_new, bobs_old}));

  // Entry 1 is old_own, the only one of Alice's boards with invites on, and so the one that must
  // show a token and link.
  const OrderedJson& own = list[1];
  EXPECT_EQ(keys(own), (std::vector<std::string>{"id", "owner_id", "owner_name", "name",
                                                 "invite_enabled", "invite_token", "invite_url",
                                                 "member_count", "is_owner", "created_at"}));
  EXPECT_EQ(own["owner_name"], "Alice");
  EXPECT_EQ(own["invite_token"], own_token);
  EXPECT_EQ(own["invite_url"], "https://app.example" + k().invite_path + own_token);
  EXPECT_EQ(own["created_at"], "2024-01-01T00:00:00Z");
  EXPECT_EQ(own["is_owner"], true);

  const OrderedJson& joined = list[3];
  EXPECT_EQ(joined["owner_name"], "bob@example.com");  // no name: the e-mail stands in
  EXPECT_EQ(joined["invite_enabled"], true);
  EXPECT_FALSE(joined.contains("invite_token"));
  EXPECT_FALSE(joined.contains("invite_url"));
  // Alice and Carol are counted; the owner, Bob, is not.
  EXPECT_EQ(joined["member_count"], 2);
  EXPECT_EQ(joined["is_owner"], false);
}

TEST_P(BoardRoutesTest, InviteSwitchKeepsTheTokenAndRenewalReplacesIt) {
  testing::ScopedSetting base(api_.app().config.webhook_base_url, "https://app.example/");
  int64_t id = board(alice_, "Trip");
  const std::string path = "/boards/" + std::to_string(id);

  std::string token = enableInvites(alice_, id);
  // 64 lowercase hex digits, enough to spell out 32 bytes.
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Carol has no tie to the board: holding the token is enough to read its name, owner and member
  // count.
  Response info = as(carol_, "GET", "/invite/" + token);
  ASSERT_EQ(info.status, 200) << info.body;
  EXPECT_EQ(info.body, R"({"board_id":)" + std::to_string(id) +
                           R"(,"name":"Trip","owner_name":"Alice","member_count":0})"
                           "\n");

  // Off keeps the token (the owner still sees it, with its link) but closes the link.
  Response off = as(alice_, "PUT", path, R"({"invite_enabled":false})");
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(json(off)["invite_enabled"], false);
  EXPECT_EQ(json(off)["invite_token"], token);
  // The base is used as it stands, so its trailing "/" doubles the slash.
  EXPECT_EQ(json(off)["invite_url"], "https://app.example/" + k().invite_path + token);
  EXPECT_EQ(as(carol_, "GET", "/invite/" + token).status, 404);
  Response closed = as(carol_, "POST", "/invite/" + token + "/join");
  EXPECT_EQ(closed.status, 404);
  EXPECT_EQ(error(closed), "Invalid or expired invite link");

  // The first call turns invites back on after the switch-off, the second finds them on already.
  // Neither may replace the token, or links already sent out would stop working.
  EXPECT_EQ(enableInvites(alice_, id), token);
  EXPECT_EQ(enableInvites(alice_, id), token);

  Response renewed = as(alice_, "POST", path + "/regenerate-invite");
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  OrderedJson r = json(renewed);
  EXPECT_EQ(keys(r), (std::vector<std::string>{"invite_token", "invite_url"}));
  const std::string fresh = r["invite_token"];
  EXPECT_NE(fresh, token);
  EXPECT_EQ(r["invite_url"], "https://app.example/" + k().invite_path + fresh);
  // Renewal ends the old link at once, even though invites are on.
  EXPECT_EQ(error(as(carol_, "GET", "/invite/" + token)), "Invalid or expired invite link");
  EXPECT_EQ(as(carol_, "GET", "/invite/" + fresh).status, 200);

  // Renewal also switches invites on.
  as(alice_, "PUT", path, R"({"invite_enabled":false})");
  std::string third = json(as(alice_, "POST", path + "/regenerate-invite"))["invite_token"];
  EXPECT_EQ(as(carol_, "GET", "/invite/" + third).status, 200);
}

TEST_P(BoardRoutesTest, WithoutABaseUrlTheOwnerGetsTheTokenButNoLink) {
  testing::ScopedSetting base(api_.app().config.webhook_base_url, "");
  int64_t id = board(alice_, "Trip");
  const std::string path = "/boards/" + std::to_string(id);
  Response on = as(alice_, "PUT", path, R"({"invite_enabled":true})");
  EXPECT_TRUE(json(on).contains("invite_token"));
  EXPECT_FALSE(json(on).contains("invite_url"));
  Response got = as(alice_, "GET", path);
  EXPECT_TRUE(json(got).contains("invite_token"));
  EXPECT_FALSE(json(got).contains("invite_url"));
  Response renewed = as(alice_, "POST", path + "/regenerate-invite");
  // Renewal keeps the invite_url key and sends it empty, where the update and read answers leave
  // it out. A missing key would read as null here and fail the comparison.
  EXPECT_EQ(json(renewed)["invite_url"], "");
}

TEST_P(BoardRoutesTest, UpdateRenamesOnlyWithANonBlankName) {
  int64_t id = board(alice_, "Trip");
  const std::string path = "/boards/" + std::to_string(id);

  // Unlike creation, an update with a blank name isn't an error: it answers 200 and keeps the old
  // name.
  Response blank = as(alice_, "PUT", path, R"({"name":"   "})");
  ASSERT_EQ(blank.status, 200) << blank.body;
  EXPECT_EQ(json(blank)["name"], "Trip");
  EXPECT_EQ(json(blank)["is_owner"], true);
  // Invites were never switched on, so there is no token to show even to the owner.
  EXPECT_FALSE(json(blank).contains("invite_token"));

  Response renamed = as(alice_, "PUT", path, R"({"name":" Holiday "})");
  EXPECT_EQ(json(renamed)["name"], "Holiday");
  EXPECT_EQ(json(renamed)["owner_name"], "Alice");
  EXPECT_EQ(json(renamed)["invite_enabled"], false);
  EXPECT_EQ(value("SELECT name FROM " + k().boards_table + " WHERE id = $1", id), "Holiday");

  EXPECT_EQ(error(as(alice_, "PUT", path, "{")), "Invalid request body");
}

TEST_P(BoardRoutesTest, JoinMakesAMemberWhoSeesTheBoardButNotItsToken) {
  testing::ScopedSetting base(api_.app().config.webhook_base_url, "https://app.example");
  int64_t id = board(alice_, "Trip", "2024-01-01T00:00:00Z");
  const std::string path = "/boards/" + std::to_string(id);
  std::string token = enableInvites(alice_, id);

  // A signed-in stranger is told that access is denied, not that the board is missing.
  EXPECT_EQ(error(as(bob_, "GET", path)), "Access denied");

  Response joined = as(bob_, "POST", "/invite/" + token + "/join");
  ASSERT_EQ(joined.status, 201) << joined.body;
  // The whole body is compared, key order and final newline included. The count of 1 already
  // includes Bob. The creation time is the year 1 placeholder even though the row holds
  // 2024-01-01; reading the board further down gives the real time.
  EXPECT_EQ(joined.body, R"({"board":{"id":)" + std::to_string(id) + R"(,"owner_id":)" +
                             std::to_string(alice_) +
                             R"(,"owner_name":"Alice","name":"Trip","invite_enabled":true,)"
                             R"("member_count":1,"is_owner":false,)"
                             R"("created_at":"0001-01-01T00:00:00Z"},)"
                             R"("message":"Вы успешно присоединились к доске!"})"
                             "\n");
  join(carol_, token);

  // A repeated join is refused with 400, so it can't pass for a first one.
  Response again = as(bob_, "POST", "/invite/" + token + "/join");
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(error(again), "You are already a member of this board");
  Response owner = as(alice_, "POST", "/invite/" + token + "/join");
  EXPECT_EQ(owner.status, 400);
  EXPECT_EQ(error(owner), "You are the owner of this board");
  // The owner may still look at the invite.
  EXPECT_EQ(json(as(alice_, "GET", "/invite/" + token))["member_count"], 2);

  Response seen = as(bob_, "GET", path);
  ASSERT_EQ(seen.status, 200) << seen.body;
  OrderedJson b = json(seen);
  EXPECT_EQ(b["is_owner"], false);
  // Bob and Carol, who joined after Bob's first answer had shown 1.
  EXPECT_EQ(b["member_count"], 2);
  EXPECT_EQ(b["created_at"], "2024-01-01T00:00:00Z");
  EXPECT_FALSE(b.contains("invite_token"));
  EXPECT_FALSE(b.contains("invite_url"));
  EXPECT_EQ(json(as(alice_, "GET", path))["invite_token"], token);
}

// Two joins of one user at the same moment both find no member row; the one that writes second
// waits for the first and must then be told it is a member already.
TEST_P(BoardRoutesTest, OfTwoJoinsAtOnceTheLaterIsToldItIsAMemberAlready) {
  const int64_t id = board(alice_, "Trip");
  const std::string token = enableInvites(alice_, id);
  testing::HeldTransaction first(api_.db());
  // Stays uncommitted, so the route's own lookup can't see this row, yet an insert of the same
  // board and user has to wait for it.
  first.exec("INSERT INTO " + k().members_table + " (board_id, user_id) VALUES ($1, $2)", id, bob_);

  bool waited = false;
  // Bob's request runs while the first insert is still open; the commit comes once the request is
  // seen waiting on it.
  Response second = first.commitOnceWaitedFor(
      [&] { return as(bob_, "POST", "/invite/" + token + "/join"); }, waited);
  // Guards against passing for the wrong reason. Had the row been committed before the request
  // looked, the ordinary membership check would give the same 400 and the race would go untested.
  ASSERT_TRUE(waited) << "the second join never reached the member row";
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(error(second), "You are already a member of this board");
  EXPECT_EQ(value("SELECT COUNT(*) FROM " + k().members_table + " WHERE board_id = $1", id), "1");
}

TEST_P(BoardRoutesTest, MembersListLeaveAndRemoval) {
  // Join times are shown in this zone: 10:00:00.5 UTC on 1 June becomes 12:00:00.5+02:00, as
  // Berlin is on summer time then.
  ScopedEnv zone("TIMEZONE", "Europe/Berlin");
  int64_t id = board(alice_, "Trip");
  const std::string path = "/boards/" + std::to_string(id);
  std::string token = enableInvites(alice_, id);
  join(bob_, token);
  join(carol_, token);
  sql("UPDATE users SET name = 'Bob' WHERE id = $1", bob_);
  // Picks the row by user alone, which is enough because each user joins just one board in this
  // test.
  sql("UPDATE " + k().members_table + " SET joined_at = $2::timestamptz WHERE user_id = $1", bob_,
      std::string("2024-05-01T10:00:00Z"));
  sql("UPDATE " + k().members_table + " SET joined_at = $2::timestamptz WHERE user_id = $1", carol_,
      std::string("2024-06-01T10:00:00.5Z"));

  Response list = as(alice_, "GET", path + "/members");
  ASSERT_EQ(list.status, 200) << list.body;
  OrderedJson m = json(list);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(keys(m[0]), (std::vector<std::string>{"id", "user_id", "name", "email", "joined_at"}));
  // Latest join first: Carol in June comes before Bob in May, although Bob joined first.
  EXPECT_EQ(m[0]["user_id"], carol_);
  // The members list leaves a missing name empty and gives the e-mail in its own field, whereas
  // owner_name falls back to the e-mail.
  EXPECT_EQ(m[0]["name"], "");
  EXPECT_EQ(m[0]["email"], "carol@example.com");
  EXPECT_EQ(m[0]["joined_at"], "2024-06-01T12:00:00.5+02:00");
  EXPECT_EQ(m[1]["user_id"], bob_);
  EXPECT_EQ(m[1]["name"], "Bob");
  // This id is the membership row's own, not the user's. The removal route takes the user id.
  EXPECT_EQ(m[1]["id"].get<int64_t>(),
            std::stoll(value("SELECT id FROM " + k().members_table + " WHERE user_id = $1", bob_)));

  Response owner_leaves = as(alice_, "POST", path + "/leave");
  EXPECT_EQ(owner_leaves.status, 400);
  EXPECT_EQ(error(owner_leaves), "Owner cannot leave board, delete it instead");

  Response left = as(bob_, "POST", path + "/leave");
  EXPECT_EQ(left.status, 204);
  EXPECT_EQ(left.body, "");
  expectCors(left);
  EXPECT_EQ(error(as(bob_, "GET", path)), "Access denied");
  // Leaving again still answers 204, and so does removing someone already removed below, so a
  // client may safely repeat either call.
  EXPECT_EQ(as(bob_, "POST", path + "/leave").status, 204);  // not a member any more

  Response removed = as(alice_, "DELETE", path + "/members/" + std::to_string(carol_));
  EXPECT_EQ(removed.status, 204);
  EXPECT_EQ(as(alice_, "DELETE", path + "/members/" + std::to_string(carol_)).status, 204);
  EXPECT_EQ(as(alice_, "GET", path + "/members").body, "[]\n");

  // Those who left or were removed may come back through a working link.
  join(bob_, token);
  // Only Bob counts, since Carol's removal still stands.
  EXPECT_EQ(json(as(bob_, "GET", path))["member_count"], 1);
}

TEST_P(BoardRoutesTest, OwnerOnlyOperationsRefuseMembersBeforeReadingTheBody) {
  int64_t id = board(alice_, "Trip");
  const std::string path = "/boards/" + std::to_string(id);
  join(bob_, enableInvites(alice_, id));
  struct Case {
    const char* method;
    std::string path;
    const char* body;
    const char* error;
  };
  // The first case sends a body that can't be parsed, yet expects the ownership error: a caller
  // who isn't the owner must not get as far as the 400 for a bad body. In the last case Bob can't
  // use removal even on himself; members go through leave.
  const Case cases[] = {
      {"PUT", path, "not json", "Only owner can update board"},
      {"DELETE", path, "", "Only owner can delete board"},
      {"POST", path + "/regenerate-invite", "", "Only owner can regenerate invite"},
      {"GET", path + "/members", "", "Only owner can view members"},
      {"DELETE", path + "/members/" + std::to_string(bob_), "", "Only owner can remove members"},
  };
  // Bob is a member and Carol a stranger, and both get the same refusal.
  for (int64_t caller : {bob_, carol_}) {
    for (const Case& c : cases) {
      Response res = as(caller, c.method, c.path, c.body);
      EXPECT_EQ(res.status, 403) << c.method << " " << c.path;
      EXPECT_EQ(error(res), c.error) << c.method << " " << c.path;
    }
  }
  // A boolean joined to text reads 'false', so "Tripfalse" means that the name is unchanged and
  // the board not deleted.
  EXPECT_EQ(value("SELECT name || deleted FROM " + k().boards_table + " WHERE id = $1", id),
            "Tripfalse");
  EXPECT_EQ(value("SELECT COUNT(*) FROM " + k().members_table), "1");
}

TEST_P(BoardRoutesTest, BadIdsAndMissingBoards) {
  int64_t id = board(alice_, "Trip");
  const std::string live = "/boards/" + std::to_string(id);
  struct Case {
    const char* method;
    const char* suffix;
  };
  const Case routes[] = {{"GET", ""},         {"PUT", ""},
                         {"DELETE", ""},      {"POST", "/regenerate-invite"},
                         {"GET", "/members"}, {"DELETE", "/members/1"},
                         {"POST", "/leave"}};
  for (const Case& c : routes) {
    // The last value has 20 digits and overflows a 64-bit integer, so it counts as malformed. No
    // body is sent, so the PUT case also shows that the id is checked before the body.
    for (const char* bad : {"abc", "1.5", "99999999999999999999"}) {
      Response res = as(alice_, c.method, std::string("/boards/") + bad + c.suffix);
      EXPECT_EQ(res.status, 400) << c.method << " " << bad << c.suffix;
      EXPECT_EQ(error(res), "Invalid board ID") << c.method << " " << bad << c.suffix;
    }
    // Beyond the id column's range, and an id no board has: both simply not found.
    for (const char* missing : {"99999999999", "424242"}) {
      Response res =
          as(alice_, c.method, std::string("/boards/") + missing + c.suffix, R"({"name":"x"})");
      EXPECT_EQ(res.status, 404) << c.method << " " << missing << c.suffix;
      EXPECT_EQ(error(res), "Board not found") << c.method << " " << missing << c.suffix;
    }
  }
  // The board exists and Alice owns it, which leaves the user id as the only thing wrong.
  Response bad_user = as(alice_, "DELETE", live + "/members/me");
  EXPECT_EQ(bad_user.status, 400);
  EXPECT_EQ(error(bad_user), "Invalid user ID");

  // %00 stands for a zero byte, which PostgreSQL text can't hold. It must get the same answer as
  // any unknown token and not a server error.
  for (const char* token :
       {"nope", "%00", "0000000000000000000000000000000000000000000000000000000000000000"}) {
    EXPECT_EQ(error(as(bob_, "GET", std::string("/invite/") + token)),
              "Invalid or expired invite link");
    EXPECT_EQ(error(as(bob_, "POST", std::string("/invite/") + token + "/join")),
              "Invalid or expired invite link");
  }
}

TEST_P(BoardRoutesTest, DeletionHidesTheBoardItsLinkAndEveryItemFromEveryone) {
  int64_t id = board(alice_, "Trip");
  int64_t other = board(alice_, "Other");
  const std::string path = "/boards/" + std::to_string(id);
  std::string token = enableInvites(alice_, id);
  join(bob_, token);

  // Reads the id from the RETURNING clause: first row, first column.
  auto item = [&](int64_t b) { return sql(k().insert_item, b, alice_)[0][0].as<int64_t>(); };
  // Three items on the doomed board, one open, one finished and one already deleted, check that no
  // item state escapes the deletion. The fourth sits on another board and would be lost if the
  // board filter were missing.
  int64_t open_item = item(id);
  int64_t done_item = item(id);
  int64_t gone_item = item(id);
  int64_t kept_item = item(other);
  sql(k().finish_item, done_item);
  sql("UPDATE " + k().items_table + " SET deleted = TRUE WHERE id = $1", gone_item);

  Response deleted = as(alice_, "DELETE", path);
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.body, "");

  // A boolean selected on its own comes back as "t" or "f", not as the "true" or "false" that
  // joining it to text gives.
  const std::string deleted_flag = "SELECT deleted FROM " + k().items_table + " WHERE id = $1";
  EXPECT_EQ(value(deleted_flag, open_item), "t");
  EXPECT_EQ(value(deleted_flag, done_item), "t");
  EXPECT_EQ(value(deleted_flag, gone_item), "t");
  EXPECT_EQ(value(deleted_flag, kept_item), "f");
  // Members and the token stay, but lead nowhere.
  EXPECT_EQ(value("SELECT COUNT(*) FROM " + k().members_table), "1");

  // Bob's member row is still there, yet he gets the same answer as the owner: a deleted board
  // counts as missing before membership is looked at.
  for (int64_t caller : {alice_, bob_}) {
    EXPECT_EQ(error(as(caller, "GET", path)), "Board not found");
  }
  // Pairs of method and path suffix. The last one shows the same order of checks, as the owner is
  // told the board is missing and not that an owner can't leave.
  const char* owner_routes[][2] = {{"PUT", ""},
                                   {"DELETE", ""},
                                   {"POST", "/regenerate-invite"},
                                   {"GET", "/members"},
                                   {"POST", "/leave"}};
  for (const auto& r : owner_routes) {
    EXPECT_EQ(error(as(alice_, r[0], path + r[1], "{}")), "Board not found") << r[0] << r[1];
  }
  EXPECT_EQ(error(as(alice_, "DELETE", path + "/members/" + std::to_string(bob_))),
            "Board not found");
  EXPECT_EQ(error(as(bob_, "POST", path + "/leave")), "Board not found");
  EXPECT_EQ(error(as(carol_, "GET", "/invite/" + token)), "Invalid or expired invite link");
  EXPECT_EQ(error(as(carol_, "POST", "/invite/" + token + "/join")),
            "Invalid or expired invite link");
  EXPECT_EQ(as(bob_, "GET", "/boards").body, "[]\n");
  OrderedJson own = json(as(alice_, "GET", "/boards"));
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0]["id"], other);
}

// Board access as the features built on boards ask it.
TEST_P(BoardRoutesTest, AccessHelperFollowsTheMembershipRule) {
  int64_t id = board(alice_, "Trip");
  int64_t gone = board(alice_, "Gone");
  join(bob_, enableInvites(alice_, id));
  // Bob joins before the deletion, so he still has a member row on the deleted board when access
  // is asked for.
  join(bob_, enableInvites(alice_, gone));
  as(alice_, "DELETE", "/boards/" + std::to_string(gone));

  platform::db::Pool& pool = api_.db().pool();
  // Calls the check directly on a pooled connection, without a route in between. A failed query is
  // read as kDenied, so the kOwner, kMember and kNotFound results also prove that the query ran.
  auto access = [&](BoardKind kind, int64_t board_id, int64_t user_id) {
    platform::Result<BoardAccess> got = pool.exec(
        [&](pqxx::nontransaction& tx) { return checkBoardAccess(tx, kind, board_id, user_id); });
    return got ? *got : BoardAccess::kDenied;
  };
  EXPECT_EQ(access(k().kind, id, alice_), BoardAccess::kOwner);
  EXPECT_EQ(access(k().kind, id, bob_), BoardAccess::kMember);
  EXPECT_EQ(access(k().kind, id, carol_), BoardAccess::kDenied);
  EXPECT_EQ(access(k().kind, gone, alice_), BoardAccess::kNotFound);
  EXPECT_EQ(access(k().kind, gone, bob_), BoardAccess::kNotFound);
  EXPECT_EQ(access(k().kind, 999999, alice_), BoardAccess::kNotFound);

  // The other kind's tables know nothing of this board.
  BoardKind other = k().kind == BoardKind::kWish ? BoardKind::kShopping : BoardKind::kWish;
  // Alice owns this board, so anything but kNotFound would mean that the lookup read the wrong
  // kind's tables.
  EXPECT_EQ(access(other, id, alice_), BoardAccess::kNotFound);
}

// The routes answer the preflight themselves, before any token is asked for; behind them the
// authenticated adapter refuses a request without a caller before a handler runs, and the invite
// information needs no caller at all.
TEST_P(BoardRoutesTest, HandlersAnswerPreflightAndRefuseRequestsWithoutACaller) {
  const bool wish = k().kind == BoardKind::kWish;
  const std::string boards = k().api + "/boards", invite = k().api + "/invite/t";
  for (const std::string& path :
       {boards, boards + "/1", boards + "/1/regenerate-invite", boards + "/1/members",
        boards + "/1/members/1", boards + "/1/leave", invite, invite + "/join"}) {
    Response pre = api_.call("OPTIONS", path);
    EXPECT_EQ(pre.status, 200) << path;
    expectCors(pre);
  }
  // Failures print only the index in this list; 0 is the board list and 9 is joining.
  const std::vector<server::UserHandler> handlers = {
      wish ? getBoardsHandler : getShoppingBoardsHandler,
      wish ? createBoardHandler : createShoppingBoardHandler,
      wish ? getBoardHandler : getShoppingBoardHandler,
      wish ? updateBoardHandler : updateShoppingBoardHandler,
      wish ? deleteBoardHandler : deleteShoppingBoardHandler,
      wish ? regenerateBoardInviteHandler : regenerateShoppingBoardInviteHandler,
      wish ? getBoardMembersHandler : getShoppingBoardMembersHandler,
      wish ? removeBoardMemberHandler : removeShoppingBoardMemberHandler,
      wish ? leaveBoardHandler : leaveShoppingBoardHandler,
      wish ? joinBoardHandler : joinShoppingBoardHandler,
  };
  // The handlers are called without the router, so the path variables are set by hand, enough for
  // any handler in the list. No caller is set, which is what makes the request anonymous.
  auto anonymous = [] {
    Request req = Request::make("GET", "/x");
    req.setPathVar("id", "1");
    req.setPathVar("userId", "1");
    req.setPathVar("token", "t");
    return req;
  };
  for (size_t i = 0; i < handlers.size(); ++i) {
    Request req = anonymous();
    Response res = server::authenticated(api_.app(), handlers[i])(req);
    EXPECT_EQ(res.status, 401) << i;
    EXPECT_EQ(error(res), "Unauthorized") << i;
    // The refusal needs these headers too, or a browser on another origin couldn't read the 401.
    expectCors(res);
  }
  // Called without the authenticated wrapper. Getting 404 and not 401 shows that it went on to
  // look up the token "t", which belongs to no board.
  Response info = (wish ? getBoardInviteInfoHandler : getShoppingBoardInviteInfoHandler)(
      api_.app(), anonymous());
  EXPECT_EQ(info.status, 404);
  expectCors(info);
}

// The two kinds share ids and tokens by nothing but chance: a board of one kind is never found
// through the other's routes.
TEST(BoardKindsTest, EachKindOnlyFindsItsOwnBoards) {
  // Builds its own Api because a plain TEST has no fixture and no Kind parameter.
  testing::Api api;
  int64_t alice = api.createUser("alice@example.com");
  int64_t bob = api.createUser("bob@example.com");
  Response created = api.callAs(alice, "POST", "/api/wishlist/boards", R"({"name":"Wishes"})");
  ASSERT_EQ(created.status, 201);
  const std::string id = std::to_string(testing::jsonBody(created)["id"].get<int64_t>());
  Response on =
      api.callAs(alice, "PUT", "/api/wishlist/boards/" + id, R"({"invite_enabled":true})");
  const std::string token = testing::jsonBody(on)["invite_token"];

  EXPECT_EQ(api.callAs(alice, "GET", "/api/shopping/boards/" + id).status, 404);
  EXPECT_EQ(api.callAs(alice, "GET", "/api/shopping/boards").body, "[]\n");
  // The same token fails through shopping and then works through wishlist, so the 404 comes from
  // the kind and not from a bad token. The order matters: the successful join adds Bob as a
  // member.
  EXPECT_EQ(api.callAs(bob, "POST", "/api/shopping/invite/" + token + "/join").status, 404);
  EXPECT_EQ(api.callAs(bob, "POST", "/api/wishlist/invite/" + token + "/join").status, 201);
}

}  // namespace
}  // namespace zentrik::boards

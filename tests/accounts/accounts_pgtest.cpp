/*
 * Sends requests to the account routes and checks both the HTTP answer and the rows left in
 * PostgreSQL. The fixture's request helpers and SQL helpers work on the same api_, so a row
 * changed by SQL is what the next request meets, and the tests use that to disable accounts, plant
 * old token rows and leave rows without an owner. Storage failures are made inside the database
 * with triggers, which are dropped again to show what state the failed request left. Counts
 * without a WHERE clause rely on a test starting with no users and no refresh tokens of its own. A
 * derived fixture adds the ownerless rows that the first account is expected to take over.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/tokens.h"
#include "platform/crypto/bcrypt.h"
#include "platform/crypto/encoding.h"
#include "platform/crypto/hash.h"
#include "platform/json.h"
#include "platform/time.h"
#include "support/api.h"
#include "support/log_capture.h"

namespace zentrik::accounts {
namespace {

using platform::Json;
using platform::http::Response;

// One answer in two forms: body is for comparing values, while raw keeps the headers and the exact
// text, which is needed wherever key order matters.
struct Reply {
  int status = 0;
  Json body;
  Response raw;

  // Gives "" both for a body that is not an object and for an object without an "error" key. The
  // case tables rely on this: they write "" for the rows that must succeed.
  std::string error() const { return body.is_object() ? body.value("error", "") : ""; }
};

class AccountsRoutes : public ::testing::Test {
 protected:
  // With no access token the Authorization header is left out altogether. That differs from
  // passing an empty string, which would still send "Bearer " with nothing behind it.
  Reply call(const std::string& method, const std::string& path, const std::string& body = {},
             std::optional<std::string> access_token = std::nullopt) {
    Reply out;
    out.raw = access_token
                  ? api_.call(method, path, body, {{"Authorization", "Bearer " + *access_token}})
                  : api_.call(method, path, body);
    out.status = out.raw.status;
    // The last argument switches parse exceptions off. An empty body, as in a preflight answer,
    // then becomes a discarded value instead of ending the test, and error() returns "" for it.
    out.body = Json::parse(out.raw.body, nullptr, false);
    return out;
  }

  // Both keys are written whatever their values, so an empty argument tests an empty field and not
  // a missing one. dump() does the quoting, so passwords may hold characters special to JSON.
  static std::string credentials(const std::string& email, const std::string& password) {
    return Json{{"email", email}, {"password", password}}.dump();
  }

  // The default password is the same one login() uses, so a test that names just the address can
  // register and sign in again. If one default changes, the other has to follow.
  Reply registerUser(const std::string& email, const std::string& password = "secret1") {
    return call("POST", "/api/auth/register", credentials(email, password));
  }
  Reply login(const std::string& email, const std::string& password = "secret1") {
    return call("POST", "/api/auth/login", credentials(email, password));
  }
  // The token travels in the JSON body and no Authorization header is sent, so a refresh does not
  // depend on an access token.
  Reply refresh(const std::string& token) {
    return call("POST", "/api/auth/refresh", Json{{"refresh_token", token}}.dump());
  }

  // Runs without an explicit transaction, so the statement is committed before the next request,
  // which may use another connection. The return type must stay void, because ASSERT_TRUE does a
  // plain return. That return leaves this helper and not the test that called it.
  void sql(const std::string& statement) {
    platform::Status st = db().exec([&](pqxx::nontransaction& tx) { tx.exec(statement); });
    ASSERT_TRUE(st.ok()) << st.error().message;
  }
  // Reads one whole number from a query that must yield exactly one row, since exec1 throws
  // otherwise. It also serves for times in microseconds. A failed query is reported here and gives
  // -1, which no COUNT can produce, so the caller's comparison fails as well.
  int64_t count(const std::string& query) {
    platform::Result<int64_t> n =
        db().exec([&](pqxx::nontransaction& tx) { return tx.exec1(query)[0].as<int64_t>(); });
    EXPECT_TRUE(n.ok()) << n.error().message;
    return n ? *n : -1;
  }
  // SQL NULL comes back as the word NULL, so a test can tell it from a stored empty string. A
  // column that really held the text NULL would look the same.
  std::string text(const std::string& query) {
    platform::Result<std::string> v = db().exec([&](pqxx::nontransaction& tx) {
      pqxx::row r = tx.exec1(query);
      return r[0].is_null() ? std::string("NULL") : r[0].as<std::string>();
    });
    EXPECT_TRUE(v.ok()) << v.error().message;
    return v ? *v : "";
  }

  // Requests and direct SQL share this object: db() hands out its pool, so the helpers see the
  // same database as the routes.
  testing::Api api_;
  platform::db::Pool& db() { return api_.db().pool(); }
};

// Gives the keys in sorted order, because Json does not keep the order of the text. Use it where
// just the set of keys matters.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Keys as written on the wire (Json sorts on parsing, so read the order from an ordered parse).
std::vector<std::string> wireKeys(const std::string& body, const std::string& member = "") {
  // This parse throws on invalid text, unlike the one in call(), so callers check the status
  // first.
  platform::OrderedJson j = platform::OrderedJson::parse(body);
  // Goes down one level, for example into "user". The child is copied before its parent is
  // replaced. A missing member turns into null, which has no keys, so the result is an empty list
  // and the caller's comparison fails.
  if (!member.empty()) j = j[member];
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST_F(AccountsRoutes, RegistrationAnswersATokenPairAndStoresHashes) {
  Reply r = registerUser("Ann@example.com", "secret1");
  ASSERT_EQ(r.status, 200) << r.raw.body;
  EXPECT_EQ(r.raw.headers.value("Content-Type"), "application/json");
  EXPECT_EQ(r.raw.headers.value("Access-Control-Allow-Origin"), "*");
  // The extra parentheses keep the preprocessor from splitting the brace list into several macro
  // arguments at its commas.
  EXPECT_EQ(wireKeys(r.raw.body),
            (std::vector<std::string>{"access_token", "refresh_token", "expires_in", "user"}));
  // No name and no last login: both keys are left out.
  EXPECT_EQ(wireKeys(r.raw.body, "user"),
            (std::vector<std::string>{"id", "email", "created_at", "updated_at", "is_active",
                                      "is_admin"}));
  EXPECT_EQ(r.body["expires_in"], 86400);
  EXPECT_EQ(r.body["user"]["email"], "Ann@example.com");
  EXPECT_EQ(r.body["user"]["is_active"], true);
  EXPECT_EQ(r.body["user"]["is_admin"], false);

  const std::string token = r.body["refresh_token"];
  // This length fits Base64 of 32 bytes: ten groups of 3 bytes give 40 characters, and the last 2
  // bytes give 3 characters and one '='.
  EXPECT_EQ(token.size(), 44u);
  EXPECT_EQ(token.back(), '=');

  const int64_t id = r.body["user"]["id"];
  // Checking the access token with the application's own secret shows that it was signed with that
  // secret and names the new account, which its text alone would not show.
  platform::Result<core::JWTClaims> claims = core::validateAccessToken(
      api_.app().jwtSecret, r.body["access_token"].get<std::string>(), platform::now());
  ASSERT_TRUE(claims.ok());
  EXPECT_EQ(claims->user_id, id);

  // The seven characters are the bcrypt version 2a and cost 10, so a change of either one fails
  // here.
  EXPECT_EQ(text("SELECT left(password_hash, 7) FROM users").substr(0, 7), "$2a$10$");
  // Registration already counts as a login in the table, although the answer above leaves
  // last_login_at out. The login test builds on this stored value.
  EXPECT_NE(text("SELECT last_login_at FROM users"), "NULL");
  // The token itself is never stored: only its bcrypt hash and its digest.
  const std::string stored_hash = text("SELECT token_hash FROM refresh_tokens");
  // bcrypt puts a random salt into each hash, so hashing the token again would give another text.
  // It has to be verified, not compared.
  EXPECT_TRUE(platform::bcryptVerify(stored_hash, token));
  // The digest has no salt: the same token gives the same 64 hex digits, which makes it usable as
  // a search key where the bcrypt hash is not.
  EXPECT_EQ(text("SELECT token_lookup FROM refresh_tokens"),
            platform::hexEncode(platform::sha256(token)));
  EXPECT_EQ(text("SELECT expires_at FROM refresh_tokens"), "NULL");

  // Keys are matched without regard to case ("EMAIL", "Password"), and the unknown key "x" is
  // ignored instead of refused.
  Reply named = call("POST", "/api/auth/register",
                     R"({"EMAIL":"bob@example.com","Password":"secret1","name":"Bob","x":1})");
  ASSERT_EQ(named.status, 200) << named.raw.body;
  EXPECT_EQ(named.body["user"]["name"], "Bob");
}

TEST_F(AccountsRoutes, UserTimesCarryTheConfiguredZoneAndAnEmptyNameIsAName) {
  const char* before = std::getenv("TIMEZONE");
  // The value is copied because the text behind getenv's pointer may change or vanish once setenv
  // runs. An unset variable is remembered as nullopt, so that it can be unset again.
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("TIMEZONE", "Asia/Tokyo", 1);
  Reply r = call("POST", "/api/auth/register",
                 R"({"email":"ann@example.com","password":"secret1","name":""})");
  // The environment belongs to the whole process, so it is put back before the first ASSERT. A
  // failed ASSERT returns at once and would leave Tokyo time to the tests that follow.
  saved ? ::setenv("TIMEZONE", saved->c_str(), 1) : ::unsetenv("TIMEZONE");
  ASSERT_EQ(r.status, 200) << r.raw.body;
  // Only null leaves the name out.
  EXPECT_EQ(r.body["user"]["name"], "");
  EXPECT_EQ(text("SELECT coalesce(name, 'NULL') FROM users"), "");
  const std::string created = r.body["user"]["created_at"];
  // The offset is the last six characters of the time. Tokyo has no daylight saving time, so it is
  // +09:00 on whatever day the test runs.
  EXPECT_EQ(created.substr(created.size() - 6), "+09:00") << created;
  platform::Result<platform::Instant> at = platform::parseRFC3339(created);
  ASSERT_TRUE(at.ok()) << created;
  // Both sides are microseconds since 1970. Equality shows that the zone changes the way the time
  // is written and not the moment, and that no fraction is lost on the way.
  EXPECT_EQ(at->time_since_epoch().count(),
            count("SELECT (EXTRACT(EPOCH FROM created_at) * 1000000)::bigint FROM users"));
}

TEST_F(AccountsRoutes, RegistrationChecks) {
  ASSERT_EQ(registerUser("taken@example.com").status, 200);
  // bcrypt takes at most 72 bytes of a password. The table tries both sides of that limit: 72
  // bytes register, 73 are answered with 500 instead of being cut short.
  const std::string long72(72, 'p');
  // The minimum of 6 is counted in bytes: "12345" fails and "123456" passes, and so does "абв",
  // whose three Cyrillic letters take 2 bytes each in UTF-8. Addresses such as "six@x" pass, so no
  // stricter address format is expected.
  struct Case {
    std::string body;
    int status;
    std::string error;  // empty: success
  } cases[] = {
      {"not json", 400, "Invalid request body"},
      {"[1]", 400, "Invalid request body"},
      {R"({"email":5,"password":"secret1"})", 400, "Invalid request body"},
      {R"({"email":"a@x","password":"secret1","name":7})", 400, "Invalid request body"},
      {credentials("", "secret1"), 400, "Email and password are required"},
      {credentials("a@x", ""), 400, "Email and password are required"},
      {credentials("a@x", "12345"), 400, "Password must be at least 6 characters"},
      {credentials("taken@example.com", "secret1"), 409, "Email already registered"},
      {credentials("long@x", long72 + "p"), 500, "Error processing password"},
      {credentials("six@x", "123456"), 200, ""},
      {credentials("cyr@x", "абв"), 200, ""},
      {credentials("max@x", long72), 200, ""},
      // E-mail texts are compared exactly.
      {credentials("TAKEN@example.com", "secret1"), 200, ""},
  };
  for (const Case& c : cases) {
    Reply r = call("POST", "/api/auth/register", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.raw.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
  // Five accounts: the one registered up front plus the four rows with status 200. Refused
  // requests must not leave a user behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 5);
}

TEST_F(AccountsRoutes, LoginShowsThePreviousLoginTime) {
  ASSERT_EQ(registerUser("ann@example.com").status, 200);
  // Taken before any login, because a login overwrites the column. The query has no WHERE clause
  // and relies on there being a single user.
  const int64_t registered_at =
      count("SELECT (EXTRACT(EPOCH FROM last_login_at) * 1000000)::bigint FROM users");

  Reply first = login("ann@example.com");
  ASSERT_EQ(first.status, 200) << first.raw.body;
  EXPECT_EQ(first.body["expires_in"], 86400);
  // The answer shows the time stored before this login, here the moment of registration. A route
  // that updated the row first and then read it back would show the new time and fail the
  // comparison below.
  const std::string shown = first.body["user"]["last_login_at"];
  platform::Result<platform::Instant> shown_at = platform::parseRFC3339(shown);
  ASSERT_TRUE(shown_at.ok()) << shown;
  EXPECT_EQ(shown_at->time_since_epoch().count(), registered_at);

  Reply second = login("ann@example.com");
  ASSERT_EQ(second.status, 200);
  EXPECT_NE(second.body["user"]["last_login_at"], shown);
  // One token row from the registration and one from each of the two logins: a new login leaves
  // the older sessions in place.
  EXPECT_EQ(count("SELECT COUNT(*) FROM refresh_tokens"), 3);
}

TEST_F(AccountsRoutes, LoginChecks) {
  ASSERT_EQ(registerUser("ann@example.com").status, 200);
  ASSERT_EQ(registerUser("off@example.com").status, 200);
  // Registration creates active accounts, so the flag is switched off directly in the table.
  sql("UPDATE users SET is_active = false WHERE email = 'off@example.com'");
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"{", 400, "Invalid request body"},
      {R"({"email":"ann@example.com","password":true})", 400, "Invalid request body"},
      {credentials("", "secret1"), 400, "Email and password are required"},
      {credentials("ann@example.com", ""), 400, "Email and password are required"},
      {credentials("nobody@example.com", "secret1"), 401, "Invalid email or password"},
      {credentials("ann@example.com", "wrong-password"), 401, "Invalid email or password"},
      {credentials("ANN@example.com", "secret1"), 401, "Invalid email or password"},
      // Decided before the password is looked at.
      {credentials("off@example.com", "wrong-password"), 403, "Account is disabled"},
      {credentials("off@example.com", "secret1"), 403, "Account is disabled"},
      {credentials("ann@example.com", "secret1"), 200, ""},
  };
  // An unknown address, a wrong password and an address in other letter case share one status and
  // one text, so the answer does not tell which part was wrong.
  for (const Case& c : cases) {
    Reply r = call("POST", "/api/auth/login", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.raw.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
}

TEST_F(AccountsRoutes, RefreshTokenWorksExactlyOnce) {
  Reply reg = registerUser("ann@example.com");
  ASSERT_EQ(reg.status, 200);
  const std::string first = reg.body["refresh_token"];
  // Kept to show that a refresh, unlike a login, leaves the login time alone.
  const std::string login_time = text("SELECT last_login_at FROM users");

  Reply rotated = refresh(first);
  ASSERT_EQ(rotated.status, 200) << rotated.raw.body;
  EXPECT_EQ(wireKeys(rotated.raw.body),
            (std::vector<std::string>{"access_token", "refresh_token", "expires_in", "user"}));
  EXPECT_EQ(rotated.body["expires_in"], 86400);
  EXPECT_EQ(rotated.body["user"]["email"], "ann@example.com");
  const std::string second = rotated.body["refresh_token"];
  EXPECT_NE(second, first);
  EXPECT_EQ(text("SELECT last_login_at FROM users"), login_time);

  // The first token was used up by the refresh above, so sending it again must fail although its
  // successor is alive.
  Reply again = refresh(first);
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.error(), "Invalid or expired refresh token");

  Reply next = refresh(second);
  EXPECT_EQ(next.status, 200) << next.raw.body;
  // The count stays at 1 through both successful refreshes, since each removes one row and adds
  // one. The refused attempt between them changes nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM refresh_tokens"), 1);

  // This access token came with the second refresh token, which has been used by now. Access
  // tokens do not end with the refresh token they were issued with.
  Reply me = call("GET", "/api/auth/me", "", rotated.body["access_token"].get<std::string>());
  EXPECT_EQ(me.status, 200);
}

TEST_F(AccountsRoutes, RefreshChecks) {
  Reply ann = registerUser("ann@example.com");
  Reply off = registerUser("off@example.com");
  ASSERT_EQ(ann.status, 200);
  ASSERT_EQ(off.status, 200);
  sql("UPDATE users SET is_active = false WHERE email = 'off@example.com'");
  const std::string ann_token = ann.body["refresh_token"];
  // The cases follow the order of the checks: the shape of the body, an empty token, the search
  // for the token, then the account's state. The near-miss has 44 + 40 = 84 bytes and is answered
  // 401 like an unknown token, not with a server error.
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"", 400, "Invalid request body"},
      {R"({"refresh_token":12})", 400, "Invalid request body"},
      {"{}", 400, "Refresh token is required"},
      {R"({"refresh_token":""})", 400, "Refresh token is required"},
      {Json{{"refresh_token", std::string(44, 'A')}}.dump(), 401,
       "Invalid or expired refresh token"},
      // A text over bcrypt's 72 bytes that starts with a live token is not that token.
      {Json{{"refresh_token", ann_token + std::string(40, 'x')}}.dump(), 401,
       "Invalid or expired refresh token"},
      {Json{{"refresh_token", off.body["refresh_token"]}}.dump(), 403, "Account is disabled"},
  };
  for (const Case& c : cases) {
    Reply r = call("POST", "/api/auth/refresh", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.raw.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
  // The disabled account's token stays stored; ann's is untouched by the near-miss.
  EXPECT_EQ(count("SELECT COUNT(*) FROM refresh_tokens"), 2);
  // Comes last because it uses up ann's token, which the cases above need alive.
  EXPECT_EQ(refresh(ann_token).status, 200);
}

// Several threads present one token at the same moment. Removing the used row must decide the
// winner: if two requests could both find it and both issue a successor, one token would turn into
// two sessions. Several rounds give an overlap more chances to happen.
TEST_F(AccountsRoutes, ConcurrentRefreshesOfOneTokenHaveOneWinner) {
  for (int round = 0; round < 4; ++round) {
    Reply reg = registerUser("user" + std::to_string(round) + "@example.com");
    ASSERT_EQ(reg.status, 200);
    const std::string token = reg.body["refresh_token"];
    constexpr int kRacers = 3;
    // A latch cannot be reset, so a new one is made for each round. It holds the threads until all
    // three have started, which brings their requests close together.
    std::latch start(kRacers);
    std::vector<int> statuses(kRacers);
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i) {
      // The index is copied because the loop goes on changing it. The rest is captured by
      // reference and outlives the threads, as they are joined within the same round. Each thread
      // writes its own element of statuses, so no lock is needed.
      racers.emplace_back([&, i] {
        start.arrive_and_wait();
        statuses[i] = refresh(token).status;
      });
    }
    for (std::thread& t : racers) t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1) << "round " << round;
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), kRacers - 1) << "round " << round;
    // The count is limited to this round's user, because earlier rounds leave their own surviving
    // token behind. The winner removed one row and added one, so 1 remains.
    EXPECT_EQ(count("SELECT COUNT(*) FROM refresh_tokens rt JOIN users u ON u.id = rt.user_id "
                    "WHERE u.email = 'user" +
                    std::to_string(round) + "@example.com'"),
              1);
  }
}

TEST_F(AccountsRoutes, TokenRowWithoutLookupStillRefreshes) {
  ASSERT_EQ(registerUser("ann@example.com").status, 200);
  // Takes away the normal row, so that just rows without a digest are left to search.
  sql("DELETE FROM refresh_tokens");
  const std::string old_token = "b2xkLXRva2VuLWZyb20tYmVmb3JlLXRoZS1sb29rdXA=";
  platform::Result<std::string> hash = platform::bcryptHash(old_token);
  ASSERT_TRUE(hash.ok());
  // Leaving token_lookup out of the column list makes it NULL, so the row can be found only by
  // checking its bcrypt hash. Such a hash has no quote characters and can be pasted into the
  // statement.
  sql("INSERT INTO refresh_tokens (user_id, token_hash) SELECT id, '" + *hash + "' FROM users");
  // Another legacy row that does not match must not stop the search.
  platform::Result<std::string> other = platform::bcryptHash("some-other-old-token-text");
  ASSERT_TRUE(other.ok());
  sql("INSERT INTO refresh_tokens (user_id, token_hash) SELECT id, '" + *other + "' FROM users");

  Reply r = refresh(old_token);
  ASSERT_EQ(r.status, 200) << r.raw.body;
  // Of the two old rows the matching one was used up and the other stays. The successor is written
  // with its digest, so old rows disappear as they are used.
  EXPECT_EQ(count("SELECT COUNT(*) FROM refresh_tokens WHERE token_lookup IS NULL"), 1);
  EXPECT_EQ(text("SELECT token_lookup FROM refresh_tokens WHERE token_lookup IS NOT NULL"),
            platform::hexEncode(platform::sha256(r.body["refresh_token"].get<std::string>())));
  EXPECT_EQ(refresh(old_token).status, 401);
}

TEST_F(AccountsRoutes, FailedTokenStorageAnswersErrorAndKeepsTheUsedToken) {
  Reply reg = registerUser("ann@example.com");
  ASSERT_EQ(reg.status, 200);
  const std::string token = reg.body["refresh_token"];
  // RAISE EXCEPTION makes the database refuse the insert itself, so the route meets a real storage
  // error. Its text reappears in the log lines checked below. Deletes are not affected by this
  // trigger.
  sql(R"(CREATE FUNCTION refuse_token() RETURNS trigger LANGUAGE plpgsql AS $$
         BEGIN RAISE EXCEPTION 'token store unavailable'; END $$)");
  sql("CREATE TRIGGER refuse_token BEFORE INSERT ON refresh_tokens "
      "FOR EACH ROW EXECUTE FUNCTION refuse_token()");

  testing::LogCapture log;
  Reply failed_login = login("ann@example.com");
  EXPECT_EQ(failed_login.status, 500);
  EXPECT_EQ(failed_login.error(), "Error generating token");
  EXPECT_TRUE(log.contains("Error storing refresh token: token store unavailable"));

  Reply failed_register = registerUser("bob@example.com");
  EXPECT_EQ(failed_register.status, 500);
  EXPECT_EQ(failed_register.error(), "Error generating token");

  // The token must survive this failure: if the removal of the used row were kept when the new row
  // is refused, the user would hold no valid token at all.
  Reply failed_refresh = refresh(token);
  EXPECT_EQ(failed_refresh.status, 500);
  EXPECT_EQ(failed_refresh.error(), "Error generating token");
  EXPECT_TRUE(log.contains("Error storing new refresh token: token store unavailable"));

  // The trigger has to go first, since a successful refresh inserts a row too.
  sql("DROP TRIGGER refuse_token ON refresh_tokens");
  EXPECT_EQ(refresh(token).status, 200);
}

TEST_F(AccountsRoutes, FailedRemovalOfTheUsedTokenIssuesNothing) {
  Reply reg = registerUser("ann@example.com");
  ASSERT_EQ(reg.status, 200);
  const std::string token = reg.body["refresh_token"];
  // The counterpart of the previous test: here inserts work and the removal of the used row is
  // refused.
  sql(R"(CREATE FUNCTION refuse_delete() RETURNS trigger LANGUAGE plpgsql AS $$
         BEGIN RAISE EXCEPTION 'token store read-only'; END $$)");
  sql("CREATE TRIGGER refuse_delete BEFORE DELETE ON refresh_tokens "
      "FOR EACH ROW EXECUTE FUNCTION refuse_delete()");

  testing::LogCapture log;
  Reply failed = refresh(token);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.error(), "Database error");
  EXPECT_TRUE(log.contains("Error deleting used refresh token: token store read-only"));
  // Without the removal no successor may exist, or one token would have bought two sessions.
  EXPECT_EQ(count("SELECT COUNT(*) FROM refresh_tokens"), 1);

  sql("DROP TRIGGER refuse_delete ON refresh_tokens");
  // The failed attempt did not use the token up, so it works once the removal is possible again.
  EXPECT_EQ(refresh(token).status, 200);
}

TEST_F(AccountsRoutes, LogoutEndsEveryRefreshTokenButNotAccessTokens) {
  Reply reg = registerUser("ann@example.com");
  Reply other = registerUser("bob@example.com");
  ASSERT_EQ(reg.status, 200);
  // Gives ann a second token row, so that logging out with the first session's access token can be
  // seen to end both.
  Reply second_session = login("ann@example.com");
  ASSERT_EQ(second_session.status, 200);
  const std::string access = reg.body["access_token"];

  Reply out = call("POST", "/api/auth/logout", "", access);
  ASSERT_EQ(out.status, 200) << out.raw.body;
  EXPECT_EQ(out.body, (Json{{"message", "Logged out successfully"}}));
  EXPECT_EQ(out.raw.headers.value("Access-Control-Allow-Origin"), "*");

  EXPECT_EQ(refresh(reg.body["refresh_token"]).status, 401);
  EXPECT_EQ(refresh(second_session.body["refresh_token"]).status, 401);
  // Logout removes refresh tokens, while the access token that made the call keeps working.
  EXPECT_EQ(call("GET", "/api/auth/me", "", access).status, 200);
  EXPECT_EQ(refresh(other.body["refresh_token"]).status, 200);

  Reply anonymous = call("POST", "/api/auth/logout");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.error(), "Authorization header required");
}

TEST_F(AccountsRoutes, MeAnswersTheCallersAccount) {
  Reply reg = call("POST", "/api/auth/register",
                   R"({"email":"ann@example.com","password":"secret1","name":"Ann"})");
  ASSERT_EQ(reg.status, 200);
  const std::string access = reg.body["access_token"];

  Reply me = call("GET", "/api/auth/me", "", access);
  ASSERT_EQ(me.status, 200) << me.raw.body;
  EXPECT_EQ(keysOf(me.body), std::vector<std::string>{"user"});
  // last_login_at appears here, unlike in the registration answer, because the row is read after
  // registration had set it.
  EXPECT_EQ(wireKeys(me.raw.body, "user"),
            (std::vector<std::string>{"id", "email", "name", "created_at", "updated_at",
                                      "is_active", "is_admin", "last_login_at"}));
  EXPECT_EQ(me.body["user"]["name"], "Ann");
  EXPECT_EQ(me.body["user"]["id"], reg.body["user"]["id"]);

  // The active flag is not looked at.
  sql("UPDATE users SET is_active = false");
  EXPECT_EQ(call("GET", "/api/auth/me", "", access).status, 200);

  // The access token outlives its account: it still passes the token check, and the missing row
  // then gives 404 and not 401.
  sql("DELETE FROM users");
  testing::LogCapture log;
  Reply gone = call("GET", "/api/auth/me", "", access);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.error(), "User not found");
  EXPECT_TRUE(log.contains("Error finding user: "));
}

TEST_F(AccountsRoutes, PublicRoutesAnswerPreflight) {
  for (const char* path : {"/api/auth/register", "/api/auth/login", "/api/auth/refresh",
                           "/api/auth/logout", "/api/auth/me"}) {
    // No token is sent, not even to logout and me, so the preflight must be answered before
    // authorization is checked.
    Reply r = call("OPTIONS", path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.raw.body, "") << path;
    EXPECT_EQ(r.raw.headers.value("Access-Control-Allow-Methods"),
              "GET, POST, PUT, DELETE, OPTIONS")
        << path;
  }
}

// Adds rows without an owner in four tables and counts who owns them. One full set is four rows,
// one in each table, which is where the 4 in these tests comes from.
class OrphanClaim : public AccountsRoutes {
 protected:
  // The tag ties the node to its project and entry. Use a new tag for each call within a test:
  // with a repeated one the join would pair two projects with two entries and insert 4 more nodes
  // instead of 1. It is pasted into the SQL, so it must not hold a quote.
  void addOrphans(const std::string& tag) {
    sql("INSERT INTO projects (name, color) VALUES ('" + tag + "', '#112233')");
    sql("INSERT INTO entries (text, created_date) VALUES ('" + tag + "', NOW())");
    sql("INSERT INTO nodes (project_id, entry_id, score, created_date) "
        "SELECT p.id, e.id, 1, NOW() FROM projects p, entries e "
        "WHERE p.name = '" +
        tag + "' AND e.text = '" + tag + "'");
    sql("INSERT INTO dictionaries (name) VALUES ('" + tag + "')");
  }
  // Adds up the four tables in one query, so 4 means a complete set, provided no other rows were
  // given to the user.
  int64_t ownedBy(const std::string& email) {
    return count(
        "SELECT (SELECT COUNT(*) FROM projects p JOIN users u ON u.id = p.user_id WHERE u.email = "
        "'" +
        email +
        "') + (SELECT COUNT(*) FROM entries e JOIN users u ON u.id = e.user_id WHERE "
        "u.email = '" +
        email +
        "') + (SELECT COUNT(*) FROM nodes n JOIN users u ON u.id "
        "= n.user_id WHERE u.email = '" +
        email +
        "') + (SELECT COUNT(*) FROM dictionaries "
        "d JOIN users u ON u.id = d.user_id WHERE u.email = '" +
        email + "')");
  }
  // Looks at the same four tables as ownedBy. Ownerless rows in words, progress or weekly_goals do
  // not show up here.
  int64_t orphans() {
    return count(
        "SELECT (SELECT COUNT(*) FROM projects WHERE user_id IS NULL) + (SELECT COUNT(*) FROM "
        "entries WHERE user_id IS NULL) + (SELECT COUNT(*) FROM nodes WHERE user_id IS NULL) + "
        "(SELECT COUNT(*) FROM dictionaries WHERE user_id IS NULL)");
  }
};

TEST_F(OrphanClaim, FirstRegistrationClaimsEverythingLaterOnesNothing) {
  addOrphans("before");
  testing::LogCapture log;
  Reply first = registerUser("first@example.com");
  ASSERT_EQ(first.status, 200);
  const int64_t id = first.body["user"]["id"];
  EXPECT_TRUE(log.contains("First user registered (ID: " + std::to_string(id) +
                           "), claiming all orphaned data"));
  for (const char* table : {"projects", "entries", "nodes", "dictionaries"}) {
    EXPECT_TRUE(log.contains("Claimed 1 orphaned rows in " + std::string(table) + " for user " +
                             std::to_string(id)))
        << table;
  }
  // Tables with nothing to claim must stay out of the log instead of reporting zero rows.
  EXPECT_FALSE(log.contains("Claimed 0"));
  EXPECT_EQ(orphans(), 0);
  EXPECT_EQ(ownedBy("first@example.com"), 4);

  // Added after the first account exists, so the second registration meets ownerless rows and has
  // to leave all four alone.
  addOrphans("later");
  ASSERT_EQ(registerUser("second@example.com").status, 200);
  EXPECT_EQ(orphans(), 4);
}

// The account, its token and its claim commit together: a registration answered 500 leaves
// nothing behind, so the same address registers again and the claim is still there to make.
TEST_F(OrphanClaim, RegistrationThatCannotStoreItsTokenKeepsNothing) {
  addOrphans("before");
  sql(R"(CREATE FUNCTION refuse_token() RETURNS trigger LANGUAGE plpgsql AS $$
         BEGIN RAISE EXCEPTION 'token store unavailable'; END $$)");
  sql("CREATE TRIGGER refuse_token BEFORE INSERT ON refresh_tokens "
      "FOR EACH ROW EXECUTE FUNCTION refuse_token()");
  {
    testing::LogCapture log;
    Reply failed = registerUser("first@example.com");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.error(), "Error generating token");
    EXPECT_TRUE(log.contains("Error storing refresh token: token store unavailable"));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 0);
  // The claim had run in the same transaction as the refused token, so all four rows are ownerless
  // again.
  EXPECT_EQ(orphans(), 4);

  sql("DROP TRIGGER refuse_token ON refresh_tokens");
  Reply again = registerUser("first@example.com");
  ASSERT_EQ(again.status, 200) << again.raw.body;
  EXPECT_EQ(orphans(), 0);
  EXPECT_EQ(ownedBy("first@example.com"), 4);
  EXPECT_EQ(login("first@example.com").status, 200);
}

TEST_F(OrphanClaim, LoginClaimsOnlyForTheFirstAccount) {
  ASSERT_EQ(registerUser("first@example.com").status, 200);
  ASSERT_EQ(registerUser("second@example.com").status, 200);
  // The rows appear after both registrations, so a login is the one step left here that can claim
  // them.
  addOrphans("webhook");

  {
    testing::LogCapture log;
    // The second account logs in first on purpose: once the first account has claimed the rows,
    // nothing would be left to show that the second does not.
    ASSERT_EQ(login("second@example.com").status, 200);
    EXPECT_FALSE(log.contains("claiming orphaned data"));
    EXPECT_FALSE(log.contains("Claimed"));
    EXPECT_EQ(orphans(), 4);
  }
  {
    testing::LogCapture log;
    Reply first = login("first@example.com");
    ASSERT_EQ(first.status, 200);
    const std::string id = std::to_string(first.body["user"]["id"].get<int64_t>());
    EXPECT_TRUE(log.contains("User " + id + " logging in, claiming orphaned data from all tables"));
    EXPECT_TRUE(log.contains("Claimed 1 orphaned rows in nodes for user " + id));
    EXPECT_EQ(orphans(), 0);
    EXPECT_EQ(ownedBy("first@example.com"), 4);
  }
  {
    // Nothing left to claim: no claim lines at all.
    testing::LogCapture log;
    ASSERT_EQ(login("first@example.com").status, 200);
    EXPECT_FALSE(log.contains("claiming orphaned data"));
  }
}

TEST_F(OrphanClaim, TableWithoutAnOwnerColumnIsSkipped) {
  // Puts the table in the state of a schema whose migration did not add the owner column. CASCADE
  // also drops whatever depends on that column.
  sql("ALTER TABLE weekly_goals DROP COLUMN user_id CASCADE");
  addOrphans("old");
  testing::LogCapture log;
  ASSERT_EQ(registerUser("first@example.com").status, 200);
  EXPECT_TRUE(log.contains(
      "Skipping weekly_goals: user_id column does not exist (run migrations as table owner)"));
  EXPECT_FALSE(log.contains("Skipping projects"));
  EXPECT_EQ(orphans(), 0);
  EXPECT_EQ(ownedBy("first@example.com"), 4);
}

TEST_F(OrphanClaim, OneFailingTableLeavesTheOthersClaimed) {
  ASSERT_EQ(registerUser("first@example.com").status, 200);
  addOrphans("mixed");
  // An owner-less progress row that collides with the user's own row for the same word.
  sql("INSERT INTO words (name, translation, dictionary_id) VALUES ('w', 't', 1)");
  // Both inserts for the same word are accepted because the first has no user. Giving it to the
  // only user would repeat the pair of word and user in the second row, and the claim for this
  // table fails.
  sql("INSERT INTO progress (word_id, user_id) SELECT w.id, NULL FROM words w");
  sql("INSERT INTO progress (word_id, user_id) SELECT w.id, u.id FROM words w, users u");
  testing::LogCapture log;
  ASSERT_EQ(login("first@example.com").status, 200);
  EXPECT_TRUE(log.contains("Error claiming orphaned data in progress: "));
  EXPECT_EQ(orphans(), 0);
  // The word is claimed although progress failed, so an error in one table does not undo or stop
  // the others. The colliding row keeps its NULL owner.
  EXPECT_EQ(count("SELECT COUNT(*) FROM words WHERE user_id IS NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM progress WHERE user_id IS NULL"), 1);
}

}  // namespace
}  // namespace zentrik::accounts

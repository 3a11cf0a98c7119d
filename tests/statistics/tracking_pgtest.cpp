/*
 * Exercises the tracking routes, by which one user lets another see their weekly results. A user
 * creates an invite, its token is cut from the link, and another user looks it up or accepts it;
 * acceptance uses up the token and leaves a row in user_tracking. TrackingTest wraps these
 * requests and also inserts relations directly, for tests that start with tracking already in
 * place. The later tests list and end relations, then compute statistics from goals and points
 * placed a given number of weeks back.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "integrations/scoped_env.h"
#include "support/log_capture.h"
#include "support/scoped_setting.h"
#include "weekly_goals_fixture.h"

namespace zentrik::statistics {
namespace {

using platform::OrderedJson;
using testing::jsonBody;

// One text for used, expired, unknown and damaged tokens, so the answer does not tell which it
// was.
constexpr const char* kInviteInvalid = "Ссылка недействительна или устарела";

class TrackingTest : public GoalsRoutesTest {
 protected:
  std::string createInvite(int64_t user) {
    platform::http::Response res = api_.callAs(user, "POST", "/api/tracking/invite");
    EXPECT_EQ(res.status, 200) << res.body;
    std::string url = jsonBody(res)["invite_url"].get<std::string>();
    // The token follows the last slash, whether the link is absolute or relative.
    return url.substr(url.rfind('/') + 1);
  }
  platform::http::Response info(int64_t user, const std::string& token) {
    return api_.callAs(user, "GET", "/api/tracking/invite/" + token);
  }
  platform::http::Response accept(int64_t user, const std::string& token) {
    return api_.callAs(user, "POST", "/api/tracking/invite/" + token + "/accept");
  }
  // created_at is pasted into the statement as SQL, so it has to be an expression: now(), or a
  // literal with its own quotes. Returns the new relation's id.
  int64_t relation(int64_t tracker, int64_t tracked, const std::string& created_at = "now()") {
    pqxx::result r =
        sql("INSERT INTO user_tracking (tracker_id, tracked_id, created_at) VALUES "
            "($1, $2, " +
                created_at + ") RETURNING id",
            tracker, tracked);
    return r.empty() ? 0 : r[0][0].as<int64_t>();
  }
  std::string relations() {
    // Writes each relation as tracker>tracked in the order of the ids. string_agg over no rows is
    // NULL, which COALESCE turns into an empty string.
    return value(
        "SELECT COALESCE(string_agg(tracker_id || '>' || tracked_id, ',' ORDER BY id), '') FROM "
        "user_tracking");
  }
  OrderedJson stats(int64_t user, const std::string& query = "") {
    platform::http::Response res = api_.callAs(user, "GET", "/api/tracking/stats" + query);
    EXPECT_EQ(res.status, 200) << res.body;
    return jsonBody(res);
  }
};

TEST_F(TrackingTest, AnInviteLetsItsHolderTrackTheCreatorOnce) {
  testing::ScopedSetting base(api_.app().config.webhook_base_url, "https://app.example");
  platform::http::Response created = api_.callAs(alice_, "POST", "/api/tracking/invite");
  ASSERT_EQ(created.status, 200);
  std::string url = jsonBody(created)["invite_url"].get<std::string>();
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  ASSERT_EQ(url.rfind("https://app.example/tracking/invite/", 0), 0u) << url;
  std::string token = url.substr(url.rfind('/') + 1);
  // 64 hexadecimal digits carry 32 bytes.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The database's own clock is used on both sides, with a minute of slack around one hour for the
  // time the test takes.
  EXPECT_EQ(value("SELECT expires_at BETWEEN now() + INTERVAL '59 minutes' AND now() + INTERVAL "
                  "'61 minutes' FROM tracking_invite_tokens WHERE token = $1",
                  token),
            "t");

  platform::http::Response shown = info(bob_, token);
  ASSERT_EQ(shown.status, 200);
  // Alice has no name yet, so her address stands in for it.
  EXPECT_EQ(shown.body,
            "{\"user_id\":" + std::to_string(alice_) + ",\"user_name\":\"alice@example.com\"}\n");

  // The creator cannot use it, and that leaves it usable.
  platform::http::Response self = accept(alice_, token);
  EXPECT_EQ(self.status, 400);
  EXPECT_EQ(jsonBody(self)["error"], "Нельзя отслеживать себя");

  // Set after the lookup above, so the acceptance has to read the name anew to answer "Alice".
  sql("UPDATE users SET name = 'Alice' WHERE id = $1", alice_);
  platform::http::Response accepted = accept(bob_, token);
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ(accepted.body, "{\"success\":true,\"tracked_user_name\":\"Alice\"}\n");
  EXPECT_EQ(relations(), std::to_string(bob_) + ">" + std::to_string(alice_));
  // Acceptance deletes the token's row, which is why it works once.
  EXPECT_EQ(value("SELECT COUNT(*) FROM tracking_invite_tokens"), "0");

  int64_t carol = api_.createUser("carol@example.com");
  // A third user tries, so the 404 cannot come from an existing relation with the creator.
  for (const platform::http::Response& used : {accept(carol, token), info(carol, token)}) {
    EXPECT_EQ(used.status, 404);
    EXPECT_EQ(jsonBody(used)["error"], kInviteInvalid);
  }
}

TEST_F(TrackingTest, WithoutABaseTheLinkIsRelative) {
  testing::ScopedSetting base(api_.app().config.webhook_base_url, "");
  platform::http::Response res = api_.callAs(alice_, "POST", "/api/tracking/invite");
  ASSERT_EQ(res.status, 200);
  // The path alone, with no scheme or host in front.
  EXPECT_EQ(jsonBody(res)["invite_url"].get<std::string>().rfind("/tracking/invite/", 0), 0u);
}

TEST_F(TrackingTest, ExpiredUnknownAndMangledTokensAreInvalid) {
  std::string expired = createInvite(alice_);
  // There is no WHERE, so this expires all tokens present; the open one has to be created
  // afterwards.
  sql("UPDATE tracking_invite_tokens SET expires_at = now() - INTERVAL '1 minute'");
  std::string open = createInvite(alice_);
  // The second token has the right form but was not issued. The third is the open one with a zero
  // byte inside: PostgreSQL text cannot hold that byte, yet the answer has to be 404 and not a
  // server error.
  for (const std::string& token :
       {expired, std::string(64, 'a'), open.substr(0, 10) + "%00" + open.substr(10)}) {
    for (const platform::http::Response& res : {info(bob_, token), accept(bob_, token)}) {
      EXPECT_EQ(res.status, 404) << token;
      EXPECT_EQ(jsonBody(res)["error"], kInviteInvalid) << token;
    }
  }
  EXPECT_EQ(relations(), "");
  // The damaged copy must not have consumed the real token.
  EXPECT_EQ(info(bob_, open).status, 200);
}

// The relation exists before the invite is accepted. The answer is still 200, and no second row
// appears for the pair.
TEST_F(TrackingTest, AcceptingAgainChangesNothing) {
  relation(bob_, alice_);
  std::string token = createInvite(alice_);
  ASSERT_EQ(accept(bob_, token).status, 200);
  EXPECT_EQ(relations(), std::to_string(bob_) + ">" + std::to_string(alice_));
}

TEST_F(TrackingTest, TwoAcceptancesAtOnceUseTheInviteOnce) {
  int64_t carol = api_.createUser("carol@example.com");
  // Repeated because the two requests do not overlap in the same way each time.
  for (int round = 0; round < 5; ++round) {
    sql("DELETE FROM user_tracking");
    std::string token = createInvite(alice_);
    // launch::async forces a separate thread; the default policy could put the call off until
    // get() and run the two in turn. Two different users accept, so a uniqueness rule on the pair
    // could not hide a token used twice.
    auto first = std::async(std::launch::async, [&] { return accept(bob_, token).status; });
    auto second = std::async(std::launch::async, [&] { return accept(carol, token).status; });
    std::vector<int> statuses = {first.get(), second.get()};
    // Either request may win, so the statuses are sorted before the comparison.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 404})) << "round " << round;
    EXPECT_EQ(value("SELECT COUNT(*) FROM user_tracking"), "1") << "round " << round;
  }
}

TEST_F(TrackingTest, AccessListsBothSidesNewestFirst) {
  int64_t carol = api_.createUser("carol@example.com");
  sql("UPDATE users SET name = 'Carol' WHERE id = $1", carol);
  // The older relation is inserted first, so a list in the order of ids would fail the check for
  // newest first.
  int64_t old_tracker = relation(bob_, alice_, "'2024-01-02T03:04:05.5Z'");
  int64_t new_tracker = relation(carol, alice_, "'2024-02-01T00:00:00Z'");
  int64_t tracked = relation(alice_, carol, "'2024-03-01T10:00:00Z'");
  relation(bob_, carol);  // not alice's

  platform::http::Response res = api_.callAs(alice_, "GET", "/api/tracking/access");
  ASSERT_EQ(res.status, 200);
  // Builds one expected item: id is the other user, relation_id the row to name when ending the
  // relation.
  auto entry = [](int64_t user, int64_t rel, const std::string& name, const std::string& email,
                  const std::string& at) {
    return "{\"id\":" + std::to_string(user) + ",\"relation_id\":" + std::to_string(rel) +
           ",\"name\":\"" + name + "\",\"email\":\"" + email + "\",\"created_at\":\"" + at + "\"}";
  };
  // Bob has no name, so his address fills both fields. Times are in UTC and the fraction is kept
  // without trailing zeros.
  EXPECT_EQ(
      res.body,
      "{\"trackers\":[" +
          entry(carol, new_tracker, "Carol", "carol@example.com", "2024-02-01T00:00:00Z") + "," +
          entry(bob_, old_tracker, "bob@example.com", "bob@example.com", "2024-01-02T03:04:05.5Z") +
          "],\"tracked\":[" +
          entry(carol, tracked, "Carol", "carol@example.com", "2024-03-01T10:00:00Z") + "]}\n");

  platform::http::Response none =
      api_.callAs(api_.createUser("dave@example.com"), "GET", "/api/tracking/access");
  // Both lists are present as empty arrays, not null.
  EXPECT_EQ(none.body, "{\"trackers\":[],\"tracked\":[]}\n");
}

TEST_F(TrackingTest, EachSideEndsOnlyItsOwnRelations) {
  int64_t bob_tracks_alice = relation(bob_, alice_);
  int64_t alice_tracks_bob = relation(alice_, bob_);
  struct Case {
    const char* what;
    std::string path;
    int status;
    std::string body;
  };
  // The order matters: the refusals run while both relations exist, then the two deletions, then a
  // repeat of the last. The first large number does not fit in 64 bits and is refused as
  // unreadable with 400. 9999999999 does fit, so it is looked up and gives 404. A relation seen
  // from the wrong side gets the same answer as one that does not exist.
  const std::vector<Case> cases = {
      {"not a number", "/api/tracking/trackers/abc", 400, "{\"error\":\"Invalid relation ID\"}\n"},
      {"beyond any id", "/api/tracking/tracked/99999999999999999999", 400,
       "{\"error\":\"Invalid relation ID\"}\n"},
      {"the caller tracks in it", "/api/tracking/trackers/" + std::to_string(alice_tracks_bob), 404,
       "{\"error\":\"Relation not found or access denied\"}\n"},
      {"the caller is tracked in it", "/api/tracking/tracked/" + std::to_string(bob_tracks_alice),
       404, "{\"error\":\"Relation not found or access denied\"}\n"},
      {"no such relation", "/api/tracking/tracked/9999999999", 404,
       "{\"error\":\"Relation not found or access denied\"}\n"},
      {"remove a tracker", "/api/tracking/trackers/" + std::to_string(bob_tracks_alice), 200,
       "{\"success\":true}\n"},
      {"stop tracking", "/api/tracking/tracked/" + std::to_string(alice_tracks_bob), 200,
       "{\"success\":true}\n"},
      {"already gone", "/api/tracking/tracked/" + std::to_string(alice_tracks_bob), 404,
       "{\"error\":\"Relation not found or access denied\"}\n"},
  };
  for (const Case& c : cases) {
    platform::http::Response res = api_.callAs(alice_, "DELETE", c.path);
    EXPECT_EQ(res.status, c.status) << c.what;
    EXPECT_EQ(res.body, c.body) << c.what;
  }
  // Both relations are gone, each removed by its own path.
  EXPECT_EQ(relations(), "");
}

TEST_F(TrackingTest, StatsShowTheCallerFirstThenTheTrackedUsers) {
  int64_t carol = api_.createUser("carol@example.com");
  sql("UPDATE users SET name = 'Bob' WHERE id = $1", bob_);
  relation(alice_, bob_);
  relation(alice_, carol);
  relation(bob_, alice_);  // the other way round: not shown to alice

  int64_t read = project("Read", alice_);
  int64_t walk = project("Walk", alice_);
  int64_t none = project("NoGoal", alice_, 1);  // no goal row this week: not listed
  points(read, alice_, 0, 15);
  points(walk, alice_, 0, 5);
  points(none, alice_, 0, 50);
  // 15 lies halfway between 10 and 20: 100 for the minimum plus half of a 50 point bonus at
  // priority 1 is 125.
  goal(read, 0, 10, 20.0, 1, alice_);                     // 125
  goal(walk, 0, 10, std::nullopt, std::nullopt, alice_);  // 50, no priority: group 0 gives 60
  int64_t bobs = project("Bobs", bob_);
  goal(bobs, 0, 4, std::nullopt, 2, bob_);  // 0 points: 0
  auto [y, w] = week(0);
  // Confirmed for Bob alone, so Alice's zeros below show what a user without a confirmation gets.
  sql("UPDATE users SET priorities_confirmed_year = $1, priorities_confirmed_week = $2 WHERE "
      "id = $3",
      y, w, bob_);

  OrderedJson out = stats(alice_);
  EXPECT_EQ(out["year"], y);
  EXPECT_EQ(out["week_number"], w);
  ASSERT_EQ(out["users"].size(), 3u);
  // The total is the mean of three priority groups: 125, 100 for the empty group 2 and 60 for
  // group 0 make 285, and a third of that is 95. Walk has no priority, so the key is left out
  // rather than sent as null.
  EXPECT_EQ(platform::marshalJson(out["users"][0]),
            "{\"user_id\":" + std::to_string(alice_) +
                ",\"user_name\":\"alice@example.com\",\"is_current_user\":true,\"total\":95,"
                "\"projects\":[{\"project_name\":\"Read\",\"calculated_score\":125,\"priority\":1},"
                "{\"project_name\":\"Walk\",\"calculated_score\":50}],"
                "\"priorities_confirmed_year\":0,\"priorities_confirmed_week\":0}");
  // Bob's project in group 2 scores 0; carol has no goals at all: three empty groups.
  EXPECT_EQ(platform::marshalJson(out["users"][1]),
            "{\"user_id\":" + std::to_string(bob_) +
                ",\"user_name\":\"Bob\",\"is_current_user\":false,\"total\":73.3333,"
                "\"projects\":[{\"project_name\":\"Bobs\",\"calculated_score\":0,\"priority\":2}],"
                "\"priorities_confirmed_year\":" +
                std::to_string(y) + ",\"priorities_confirmed_week\":" + std::to_string(w) + "}");
  EXPECT_EQ(out["users"][2]["user_id"], carol);
  EXPECT_EQ(out["users"][2]["total"], 106.6667);
  EXPECT_EQ(out["users"][2]["projects"], OrderedJson::array());

  // Only one of the two values, or empty ones, also mean the current week.
  for (const std::string query : {"?year=2020", "?week=3", "?year=&week="}) {
    OrderedJson again = stats(alice_, query);
    EXPECT_EQ(again["year"], y) << query;
    EXPECT_EQ(again["week_number"], w) << query;
    EXPECT_EQ(again["users"][0]["projects"].size(), 2u) << query;
  }
}

TEST_F(TrackingTest, APastWeekUsesTheViewsTotalsAndThatWeeksGoals) {
  // The project's own priority is 1 and the goal row below says 2, so the result shows which one
  // is used.
  int64_t read = project("Read", alice_, 1);
  points(read, alice_, 2, 30);
  points(read, alice_, 0, 1000);  // this week's points do not reach a past week
  goal(read, 2, 20, 40.0, 2, alice_);
  // Has to follow the inserts, because the view holds only what was there at its last refresh.
  refreshViews();
  auto [y, w] = week(2);
  OrderedJson out = stats(alice_, "?year=" + std::to_string(y) + "&week=" + std::to_string(w));
  EXPECT_EQ(out["year"], y);
  EXPECT_EQ(out["week_number"], w);
  // 30 of 20..40 at the goal row's priority 2: 117.5.
  EXPECT_EQ(platform::marshalJson(out["users"][0]["projects"]),
            "[{\"project_name\":\"Read\",\"calculated_score\":117.5,\"priority\":2}]");

  // A week without data is not an error: the project list is empty and the total is that of three
  // empty groups.
  OrderedJson empty = stats(alice_, "?year=1999&week=9");
  EXPECT_EQ(empty["year"], 1999);
  EXPECT_EQ(empty["users"][0]["projects"], OrderedJson::array());
  EXPECT_EQ(empty["users"][0]["total"], 106.6667);

  // %2B is an encoded plus sign, so a signed number is readable. The week is far outside 32 bits
  // and has to come back unchanged, neither cut short nor refused.
  OrderedJson beyond = stats(alice_, "?year=%2B2024&week=-99999999999");
  EXPECT_EQ(beyond["year"], 2024);
  EXPECT_EQ(beyond["week_number"], -99999999999);
  EXPECT_EQ(beyond["users"][0]["projects"], OrderedJson::array());
}

TEST_F(TrackingTest, UnreadableYearOrWeekIsRefused) {
  struct Case {
    const char* query;
    const char* error;
  };
  // The year is read first, so with both values bad the error names the year. A decimal point or a
  // leading space (%20) makes a value unreadable.
  for (const Case& c : std::vector<Case>{{"?year=abc&week=bad", "Invalid year parameter"},
                                         {"?year=2024&week=x", "Invalid week parameter"},
                                         {"?year=2024.0&week=1", "Invalid year parameter"},
                                         {"?year=2024&week=%201", "Invalid week parameter"}}) {
    platform::http::Response res =
        api_.callAs(alice_, "GET", std::string("/api/tracking/stats") + c.query);
    EXPECT_EQ(res.status, 400) << c.query;
    EXPECT_EQ(jsonBody(res)["error"], c.error) << c.query;
  }
}

}  // namespace
}  // namespace zentrik::statistics

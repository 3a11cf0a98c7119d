/*
 * Drives the Fitbit connection from the API routes down to the database rows, with a fake Fitbit
 * server answering the token and profile requests. The OAuth tests follow one path: a signed state
 * names the user, the callback trades the code for tokens, asks for the profile and stores a row
 * with sealed tokens. Later tests start from a row made by connect() and check that
 * getFitbitAccessToken() refreshes it in time and that the binding routes change only their own
 * columns. Failure cases look at the stored data as well as the answer, because a refused step
 * must leave it as it was.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integrations/fitbit_fixture.h"
#include "integrations/fitbit_sync.h"
#include "integrations/oauth.h"
#include "platform/crypto/encoding.h"
#include "support/log_capture.h"
#include "support/scoped_setting.h"

namespace zentrik::integrations {
namespace {

using platform::OrderedJson;
using test::FitbitTest;
using test::ScopedEnv;
using testing::FakeReply;
using testing::jsonBody;
using testing::ScopedSetting;

constexpr const char* kTokenPath = "/oauth2/token";
constexpr const char* kProfilePath = "/1/user/-/profile.json";

// Starts with a token endpoint and a profile endpoint that both succeed, so a test only has to
// replace the reply it is about. A reply() stays until it is replaced; a replyOnce() serves one
// request, after which the lasting reply is back.
class FitbitConnectionTest : public FitbitTest {
 protected:
  void SetUp() override {
    FitbitTest::SetUp();
    fitbit_.reply(kTokenPath,
                  {200, R"({"access_token":"fitbit-access-1","expires_in":28800,)"
                        R"("refresh_token":"fitbit-refresh-1","scope":"activity profile",)"
                        R"("token_type":"Bearer","user_id":"FB123"})"});
    fitbit_.reply(kProfilePath, {200, R"({"user":{"encodedId":"FB123","displayName":"W"}})"});
  }

  // Signs a state for the user under the app's own secret; another type makes the state of another
  // integration. A failure is recorded with EXPECT_TRUE, since ASSERT_TRUE cannot be used in a
  // function that returns a value, and an empty string is returned.
  std::string state(int64_t user_id, std::string_view type = kFitbitOAuthStateType) {
    auto s = generateOAuthState(user_id, api_.app().jwtSecret, type);
    EXPECT_TRUE(s);
    return s ? *s : "";
  }
  // Calls the route without a signed-in user, as a browser coming back from Fitbit would; the
  // state in the query alone tells whose connection it is. The query includes its leading '?'.
  platform::http::Response callback(const std::string& query) {
    return api_.call("GET", "/api/integrations/fitbit/oauth/callback" + query);
  }
  std::string status() { return api_.callAs(user_, "GET", "/api/integrations/fitbit/status").body; }
};

TEST_F(FitbitConnectionTest, ConnectAnswersTheAuthorizeURLWithAFitbitState) {
  platform::http::Response res =
      api_.callAs(user_, "GET", "/api/integrations/fitbit/oauth/connect");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");
  EXPECT_NE(res.body.find("\\u0026scope=activity%20profile\\u0026state="), std::string::npos);
  const std::string url = jsonBody(res)["auth_url"];
  // Spaces are written in two ways: '+' in the client id and %20 in the scope. The '&' inside the
  // client id must become %26, or it would end the parameter early.
  const std::string prefix = fitbit_.baseUrl() +
                             "/oauth2/authorize?response_type=code&client_id=fitbit+client%261"
                             "&redirect_uri=https%3A%2F%2Fapp.test%2Fapi%2Fintegrations%2Ffitbit%"
                             "2Foauth%2Fcallback&scope=activity%20profile&state=";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  const std::string signed_state = url.substr(prefix.size());
  auto owner = validateOAuthState(signed_state, api_.app().jwtSecret, kFitbitOAuthStateType);
  ASSERT_TRUE(owner) << owner.error().message;
  EXPECT_EQ(*owner, user_);
  // Without the Fitbit type argument another type is expected, so the same state is refused
  // although its signature and user are good.
  EXPECT_EQ(validateOAuthState(signed_state, api_.app().jwtSecret).error().message,
            "wrong token type");

  EXPECT_EQ(api_.call("OPTIONS", "/api/integrations/fitbit/oauth/connect").status, 405);
  EXPECT_EQ(api_.call("GET", "/api/integrations/fitbit/oauth/connect").status, 401);

  struct Case {
    const char* name;
    std::string core::Config::*unset;
    const char* error;
  };
  const Case cases[] = {
      {"no client id", &core::Config::fitbit_client_id,
       "FITBIT_CLIENT_ID and FITBIT_CLIENT_SECRET must be configured"},
      {"no client secret", &core::Config::fitbit_client_secret,
       "FITBIT_CLIENT_ID and FITBIT_CLIENT_SECRET must be configured"},
      {"no base URL", &core::Config::webhook_base_url, "WEBHOOK_BASE_URL must be configured"},
  };
  for (const Case& c : cases) {
    ScopedSetting unset(api_.app().config.*c.unset, "");
    res = api_.callAs(user_, "GET", "/api/integrations/fitbit/oauth/connect");
    EXPECT_EQ(res.status, 500) << c.name;
    EXPECT_EQ(jsonBody(res)["error"], c.error) << c.name;
  }
}

TEST_F(FitbitConnectionTest, CallbackStoresBothTokensSealedAndReconnectingKeepsTheBindings) {
  testing::LogCapture log;
  platform::http::Response res = callback("?code=fitbit-auth-code-9&state=" + state(user_));
  EXPECT_EQ(res.status, 307);
  EXPECT_EQ(res.headers.value("Location"),
            "https://app.test//?integration=fitbit&status=connected");
  EXPECT_TRUE(res.headers.value("Access-Control-Allow-Origin").empty());

  auto exchange = requestsTo(kTokenPath);
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].method, "POST");
  // The client id and secret travel in the Basic header. The form below is compared as a whole, so
  // a secret repeated there would fail the test.
  EXPECT_EQ(exchange[0].header("Authorization"),
            "Basic " + platform::base64Encode(std::string(kClientId) + ":" + kClientSecret));
  EXPECT_EQ(exchange[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(exchange[0].params,
            (nlohmann::json{
                {"grant_type", "authorization_code"},
                {"code", "fitbit-auth-code-9"},
                {"redirect_uri", "https://app.test/api/integrations/fitbit/oauth/callback"}}));
  auto profile = requestsTo(kProfilePath);
  ASSERT_EQ(profile.size(), 1u);
  EXPECT_EQ(profile[0].method, "GET");
  EXPECT_EQ(profile[0].header("Authorization"), "Bearer fitbit-access-1");
  EXPECT_EQ(profile[0].header("Accept"), "application/json");

  EXPECT_EQ(value<std::string>("SELECT fitbit_user_id FROM fitbit_integrations"), "FB123");
  // Both plain tokens contain "fitbit-", so a match would mean that a column holds readable text.
  // storedTokens() then shows that the sealed values open to the tokens received.
  EXPECT_EQ(count("SELECT count(*) FROM fitbit_integrations WHERE access_token LIKE '%fitbit-%' "
                  "OR refresh_token LIKE '%fitbit-%'"),
            0);
  StoredTokens tokens = storedTokens(user_);
  EXPECT_EQ(tokens.access, "fitbit-access-1");
  EXPECT_EQ(tokens.refresh, "fitbit-refresh-1");
  ASSERT_TRUE(tokens.seconds_left);
  // Some time passes between the exchange and this query, so the remaining life may be a little
  // below 28800.
  EXPECT_NEAR(*tokens.seconds_left, 28800, 60);

  // contains() would accept a longer line too; the loop below is what proves that the code and
  // state of the query stay out of the log.
  EXPECT_TRUE(
      log.contains("Fitbit OAuth callback: received request, "
                   "URL=/api/integrations/fitbit/oauth/callback"));
  EXPECT_TRUE(log.contains("Fitbit OAuth callback: token exchange successful, expiresIn=28800"));
  EXPECT_TRUE(log.contains("Fitbit OAuth: user_id=" + std::to_string(user_) +
                           " connected fitbit_user_id=FB123"));
  EXPECT_TRUE(log.contains(
      "Fitbit OAuth: successfully saved integration for user_id=" + std::to_string(user_) +
      ", redirecting to https://app.test//?integration=fitbit&status=connected"));
  for (const std::string& line : log.lines()) {
    // A signed state starts with "eyJ", the base64url form of an opening brace and quote, so this
    // also finds a logged state.
    for (const char* secret :
         {"fitbit-access-1", "fitbit-refresh-1", kClientSecret, "fitbit-auth-code-9", "eyJ"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }

  // Bindings survive a new connection; the new account and pair replace the old ones.
  const int64_t walk = task(user_, "Walk");
  exec("UPDATE fitbit_integrations SET steps_task_id = $1", walk);
  // This reply leaves out scope, token_type and user_id, and the profile has no displayName: a
  // connection does not need them.
  fitbit_.reply(kTokenPath, {200, R"({"access_token":"second-access","expires_in":3600,)"
                                  R"("refresh_token":"second-refresh"})"});
  fitbit_.reply(kProfilePath, {200, R"({"user":{"encodedId":"FB999"}})"});
  EXPECT_EQ(callback("?state=" + state(user_) + "&code=second-code").headers.value("Location"),
            "https://app.test//?integration=fitbit&status=connected");
  // Still one row: the second callback replaces the user's connection instead of adding another.
  EXPECT_EQ(count("SELECT count(*) FROM fitbit_integrations"), 1);
  EXPECT_EQ(value<std::string>("SELECT fitbit_user_id FROM fitbit_integrations"), "FB999");
  EXPECT_EQ(value<int64_t>("SELECT steps_task_id FROM fitbit_integrations"), walk);
  EXPECT_EQ(storedTokens(user_).access, "second-access");

  // Disconnecting drops the bindings with the row; connecting anew starts without them.
  EXPECT_EQ(api_.callAs(user_, "DELETE", "/api/integrations/fitbit/disconnect").status, 200);
  // Uses the lasting replies set for the second connection. The walk binding must not come back
  // with the new row.
  callback("?state=" + state(user_) + "&code=third-code");
  EXPECT_EQ(count("SELECT count(*) FROM fitbit_integrations WHERE steps_task_id IS NULL"), 1);
}

TEST_F(FitbitConnectionTest, EveryFailedCallbackRedirectsWithItsReasonAndWritesNothing) {
  // The same state serves many cases below, so a callback does not use it up.
  const std::string good = state(user_);
  const std::string error_base = "https://app.test//?integration=fitbit&status=error&message=";
  struct Case {
    const char* name;
    std::string query;
    std::optional<FakeReply> exchange;
    std::optional<FakeReply> profile;
    std::string message;
    std::string log_line;
  };
  // The rows follow the order of the steps: state, code, exchange, profile. Each one passes the
  // steps before its own, so the reason in the redirect tells where it stopped. An empty exchange
  // or profile means that the lasting good reply is used, or that the request is not reached.
  const Case cases[] = {
      {"no state", "?code=c", {}, {}, "invalid_state", "(state length=0)"},
      {"todoist state",
       "?code=c&state=" + state(user_, kTodoistOAuthStateType),
       {},
       {},
       "invalid_state",
       "Fitbit OAuth: invalid state: wrong token type (state length="},
      {"access token as state",
       "?code=c&state=" + api_.tokenFor(user_),
       {},
       {},
       "invalid_state",
       "Fitbit OAuth: invalid state: "},
      {"consent refused",
       "?error=access_denied&error_description=The+user+denied&state=" + good,
       {},
       {},
       "no_code",
       "Fitbit OAuth: no code in callback, error=access_denied, error_description=The user "
       "denied"},
      {"exchange refused",
       "?code=long-code-1&state=" + good,
       FakeReply{401, R"({"errors":[{"errorType":"invalid_client"}],"success":false})"},
       {},
       "token_exchange_failed",
       "token exchange failed (status 401): {\"errors\""},
      {"exchange error",
       "?code=long-code-2&state=" + good,
       FakeReply{200, R"({"error":"invalid_grant","error_description":"Code expired"})"},
       {},
       "token_exchange_failed",
       "token exchange error: invalid_grant - Code expired"},
      {"exchange without tokens",
       "?code=long-code-3&state=" + good,
       FakeReply{200, R"({"expires_in":3600})"},
       {},
       "token_exchange_failed",
       "token exchange error: no access_token in response"},
      {"exchange expiry not whole",
       "?code=long-code-4&state=" + good,
       FakeReply{200, R"({"access_token":"a","refresh_token":"r","expires_in":1.5})"},
       {},
       "token_exchange_failed",
       "failed to decode response: "},
      {"profile refused",
       "?code=long-code-5&state=" + good,
       {},
       FakeReply{401, "expired"},
       "user_info_failed",
       "get user info failed (status 401): expired"},
      {"profile without id",
       "?code=long-code-6&state=" + good,
       {},
       FakeReply{200, R"({"user":{"displayName":"x"}})"},
       "user_info_failed",
       "user ID not found in response"},
  };
  for (const Case& c : cases) {
    testing::LogCapture log;
    // Queued for a single request, so the next case finds the successful reply again; the profile
    // cases depend on a good exchange.
    if (c.exchange) fitbit_.replyOnce(kTokenPath, *c.exchange);
    if (c.profile) fitbit_.replyOnce(kProfilePath, *c.profile);
    platform::http::Response res = callback(c.query);
    EXPECT_EQ(res.status, 307) << c.name;
    EXPECT_EQ(res.headers.value("Location"), error_base + c.message) << c.name;
    // The redirect carries only a short reason; the detail, such as the status and body of
    // Fitbit's answer, goes to the log.
    EXPECT_TRUE(log.contains(c.log_line))
        << c.name << ": " << ::testing::PrintToString(log.lines());
    for (const std::string& line : log.lines()) {
      EXPECT_EQ(line.find(kClientSecret), std::string::npos) << line;
      // The codes of the later cases are long and distinctive so that this search means something;
      // the "c" of the first rows would match ordinary text.
      EXPECT_EQ(line.find("long-code"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM fitbit_integrations"), 0);

  testing::LogCapture log;
  ScopedSetting no_secret(api_.app().config.fitbit_client_secret, "");
  // Missing configuration is reported even with a good state and code, and the log shows for each
  // setting whether it is present, not its value.
  EXPECT_EQ(callback("?code=c&state=" + good).headers.value("Location"),
            error_base + "config_error");
  EXPECT_TRUE(log.contains(
      "Fitbit OAuth: missing configuration (clientID=true, clientSecret=false, baseURL=true)"));
  // no_secret is still in force here, so both settings are blank. Without a base URL the redirect
  // falls back to a relative address.
  ScopedSetting no_base(api_.app().config.webhook_base_url, "");
  EXPECT_EQ(callback("?code=c&state=" + good).headers.value("Location"),
            "/?integration=fitbit&status=error&message=config_error");
  EXPECT_EQ(api_.call("OPTIONS", "/api/integrations/fitbit/oauth/callback").status, 405);
  EXPECT_EQ(count("SELECT count(*) FROM fitbit_integrations"), 0);
}

TEST_F(FitbitConnectionTest, StatusShowsTheBindingsAndDisconnectKeepsTheDayStatistics) {
  EXPECT_EQ(status(), "{\"connected\":false}\n");
  // A row alone is not a connection. This row has a token but no account id, the update after it
  // leaves an account id but no token, and both read as not connected.
  exec(
      "INSERT INTO fitbit_integrations (user_id, fitbit_user_id, access_token) "
      "VALUES ($1, NULL, 'sealed')",
      user_);
  EXPECT_EQ(status(), "{\"connected\":false}\n");
  exec("UPDATE fitbit_integrations SET fitbit_user_id = 'FB1', access_token = NULL");
  EXPECT_EQ(status(), "{\"connected\":false}\n");

  exec(
      "UPDATE fitbit_integrations SET access_token = 'sealed', steps_task_id = 11, "
      "floors_goal_subtask_id = 12");
  platform::http::Response res = api_.callAs(user_, "GET", "/api/integrations/fitbit/status");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");
  // Unset bindings are written as null and not left out, and the keys come in alphabetical order.
  // The whole text is compared, including the final newline.
  EXPECT_EQ(res.body,
            R"({"bindings":{"floors_goal_subtask_id":12,"floors_goal_task_id":null,)"
            R"("floors_task_id":null,"steps_goal_subtask_id":null,"steps_goal_task_id":null,)"
            R"("steps_task_id":11},"connected":true})"
            "\n");
  EXPECT_EQ(res.body.find("FB1"), std::string::npos);
  EXPECT_EQ(res.body.find("sealed"), std::string::npos);

  exec("INSERT INTO fitbit_daily_stats (user_id, date, steps) VALUES ($1, '2024-05-01', 5)", user_);
  for (int i = 0; i < 2; ++i) {  // without a row the second one succeeds too
    res = api_.callAs(user_, "DELETE", "/api/integrations/fitbit/disconnect");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"message":"Fitbit disconnected","success":true})"
                        "\n");
  }
  EXPECT_EQ(count("SELECT count(*) FROM fitbit_integrations"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM fitbit_daily_stats"), 1);
  EXPECT_EQ(status(), "{\"connected\":false}\n");

  for (const char* path :
       {"/api/integrations/fitbit/status", "/api/integrations/fitbit/disconnect"}) {
    EXPECT_EQ(api_.call("OPTIONS", path).status, 200) << path;
  }
  EXPECT_EQ(api_.call("GET", "/api/integrations/fitbit/status").status, 401);
  EXPECT_EQ(api_.call("DELETE", "/api/integrations/fitbit/disconnect").status, 401);
}

TEST_F(FitbitConnectionTest, TheAccessTokenIsRefreshedOnlyWhenItExpiresWithinFiveMinutes) {
  fitbit_.reply(kTokenPath, {200, R"({"access_token":"new-access","expires_in":28800,)"
                                  R"("refresh_token":"new-refresh"})"});
  struct Case {
    const char* name;
    // Interval text for connect(), counted from now; nullopt stores no expiry, and then the stored
    // token is used as it is.
    std::optional<std::string> expires_in;
    bool refreshed;
  };
  // Six and four minutes stand on either side of the five-minute limit. An expiry already in the
  // past counts as due, too.
  const Case cases[] = {
      {"unknown expiry", std::nullopt, false},
      {"six minutes left", "6 minutes", false},
      {"four minutes left", "4 minutes", true},
      {"expired", "-1 hour", true},
  };
  for (const Case& c : cases) {
    testing::LogCapture log;
    exec("DELETE FROM fitbit_integrations");
    // Forgets the requests of earlier cases but keeps the replies, so the count of one token
    // request below is for this case alone.
    fitbit_.clear();
    connect(user_, "old-access", "old-refresh", c.expires_in);

    auto token = getFitbitAccessToken(api_.app(), user_);
    ASSERT_TRUE(token) << c.name << ": " << token.error().message;
    StoredTokens stored = storedTokens(user_);
    if (c.refreshed) {
      EXPECT_EQ(*token, "new-access") << c.name;
      auto sent = requestsTo(kTokenPath);
      ASSERT_EQ(sent.size(), 1u) << c.name;
      EXPECT_EQ(sent[0].params, (nlohmann::json{{"grant_type", "refresh_token"},
                                                {"refresh_token", "old-refresh"}}));
      EXPECT_EQ(sent[0].header("Authorization"),
                "Basic " + platform::base64Encode(std::string(kClientId) + ":" + kClientSecret));
      // Both halves of the pair are replaced, since the next refresh has to send the new refresh
      // token.
      EXPECT_EQ(stored.access, "new-access") << c.name;
      EXPECT_EQ(stored.refresh, "new-refresh") << c.name;
      ASSERT_TRUE(stored.seconds_left);
      EXPECT_NEAR(*stored.seconds_left, 28800, 60) << c.name;
      EXPECT_TRUE(log.contains("Fitbit token refreshed for user_id=" + std::to_string(user_)));
    } else {
      EXPECT_EQ(*token, "old-access") << c.name;
      EXPECT_TRUE(fitbit_.requests().empty()) << c.name;
      EXPECT_EQ(stored.access, "old-access") << c.name;
    }
    for (const std::string& line : log.lines()) {
      EXPECT_EQ(line.find("-access"), std::string::npos) << line;
      EXPECT_EQ(line.find("-refresh"), std::string::npos) << line;
    }
  }
}

TEST_F(FitbitConnectionTest, AFailedRefreshKeepsTheStoredPair) {
  struct Case {
    const char* name;
    std::optional<FakeReply> reply;
    std::string core::Config::*unset_setting;
    std::string error;
  };
  const Case cases[] = {
      {"refused", FakeReply{400, R"({"errors":[{"errorType":"invalid_grant"}]})"}, nullptr,
       R"(failed to refresh token: token refresh failed (status 400): {"errors":[{"errorType":"invalid_grant"}]})"},
      {"unauthorized", FakeReply{401, "no"}, nullptr,
       "failed to refresh token: token refresh failed (status 401): no"},
      {"error in a success", FakeReply{200, R"({"error":"invalid_grant","error_description":"d"})"},
       nullptr, "failed to refresh token: token refresh error: invalid_grant - d"},
      // Storing a pair without a refresh token would end the connection at the next expiry.
      {"no refresh token", FakeReply{200, R"({"access_token":"a","expires_in":60})"}, nullptr,
       "failed to refresh token: token refresh error: no refresh_token in response"},
      {"not JSON", FakeReply{200, "<html>"}, nullptr,
       "failed to refresh token: failed to decode "
       "response: "},
      {"no client secret", std::nullopt, &core::Config::fitbit_client_secret,
       "FITBIT_CLIENT_ID and FITBIT_CLIENT_SECRET must be configured"},
  };
  // One connection serves the whole loop. With one minute left a call has to refresh, and the next
  // case can only start from the same pair if the failure before it wrote nothing.
  connect(user_, "old-access", "old-refresh", "1 minute");
  for (const Case& c : cases) {
    // Held in an optional so that it is made only for some cases, yet lasts until the end of the
    // pass; declared inside the if, it would be gone before the call.
    std::optional<ScopedSetting> unset;
    if (c.unset_setting) unset.emplace(api_.app().config.*c.unset_setting, "");
    if (c.reply) fitbit_.replyOnce(kTokenPath, *c.reply);
    auto token = getFitbitAccessToken(api_.app(), user_);
    ASSERT_FALSE(token) << c.name;
    // Compares the beginning only, because the decoding error goes on with text that the row does
    // not spell out.
    EXPECT_EQ(token.error().message.substr(0, c.error.size()), c.error) << c.name;
    StoredTokens stored = storedTokens(user_);
    EXPECT_EQ(stored.access, "old-access") << c.name;
    EXPECT_EQ(stored.refresh, "old-refresh") << c.name;
    ASSERT_TRUE(stored.seconds_left);
    // One minute was stored, so 60 seconds is the most that can be left if the expiry was not
    // moved forward.
    EXPECT_LT(*stored.seconds_left, 61) << c.name;
  }
  // The secret the refresh sends never comes back inside an error.
  fitbit_.replyOnce(kTokenPath, {400, std::string("bad ") + kClientSecret + " old-refresh"});
  // The fake reply echoes the client secret and the refresh token, and each is replaced by
  // <secret> before the body goes into the message.
  EXPECT_EQ(getFitbitAccessToken(api_.app(), user_).error().message,
            "failed to refresh token: token refresh failed (status 400): bad <secret> <secret>");

  struct Missing {
    const char* name;
    const char* sql;
    const char* error;
  };
  const Missing missing[] = {
      {"no refresh token", "UPDATE fitbit_integrations SET refresh_token = NULL",
       "refresh token not found"},
      {"no access token", "UPDATE fitbit_integrations SET access_token = NULL",
       "access token not found"},
      {"no row", "DELETE FROM fitbit_integrations", "fitbit integration not found"},
  };
  // The statements add up: after the first the refresh token is gone, after the second the access
  // token too, and after the third the row. The second expects the access token error with both
  // missing, so that check comes before the one for the refresh token.
  for (const Missing& m : missing) {
    exec(m.sql);
    EXPECT_EQ(getFitbitAccessToken(api_.app(), user_).error().message, m.error) << m.name;
  }
}

TEST_F(FitbitConnectionTest, OverlappingRefreshesSpendTheRefreshTokenOnce) {
  connect(user_, "old-access", "old-refresh", "1 minute");
  // A slow token endpoint keeps the first refresh in flight while the second one asks.
  fitbit_.reply(kTokenPath, {200,
                             R"({"access_token":"new-access","expires_in":28800,)"
                             R"("refresh_token":"new-refresh"})",
                             "application/json",
                             {},
                             std::chrono::milliseconds(300)});
  platform::Result<std::string> first = platform::errorf("not run");
  platform::Result<std::string> second = platform::errorf("not run");
  std::thread a([&] { first = getFitbitAccessToken(api_.app(), user_); });
  std::thread b([&] { second = getFitbitAccessToken(api_.app(), user_); });
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*first, "new-access");
  EXPECT_EQ(*second, "new-access");
  // Whichever thread comes second must end up with the pair the first one stored. A second request
  // would send old-refresh again after it was spent.
  EXPECT_EQ(requestsTo(kTokenPath).size(), 1u);
}

// Works on a connected user with two plain tasks and two goals that each have one subtask, which
// gives a valid value for each of the six binding columns.
class FitbitBindingsTest : public FitbitTest {
 protected:
  void SetUp() override {
    FitbitTest::SetUp();
    connect(user_, "access", "refresh");
    walk_ = task(user_, "Walk");
    climb_ = task(user_, "Climb");
    steps_goal_ = task(user_, "Steps goal");
    steps_bonus_ = task(user_, "Steps bonus", steps_goal_);
    floors_goal_ = task(user_, "Floors goal");
    floors_bonus_ = task(user_, "Floors bonus", floors_goal_);
  }

  // Reads the six columns as one comma-separated string. concat_ws() skips NULLs, which would
  // shift the later columns, so coalesce() puts '-' in their place. With only steps task 5 and
  // floors goal 9 bound, the result is "5,-,-,-,9,-".
  std::string bindings() {
    return value<std::string>(
        "SELECT concat_ws(',', coalesce(steps_task_id::text, '-'), "
        "coalesce(floors_task_id::text, '-'), coalesce(steps_goal_task_id::text, '-'), "
        "coalesce(steps_goal_subtask_id::text, '-'), coalesce(floors_goal_task_id::text, '-'), "
        "coalesce(floors_goal_subtask_id::text, '-')) FROM fitbit_integrations WHERE user_id = $1",
        user_);
  }
  // The order must match the columns in bindings(), since the two strings are compared directly.
  std::string all() {
    return std::to_string(walk_) + "," + std::to_string(climb_) + "," +
           std::to_string(steps_goal_) + "," + std::to_string(steps_bonus_) + "," +
           std::to_string(floors_goal_) + "," + std::to_string(floors_bonus_);
  }
  // Binds each column to the task made for it; a successful PUT of this body makes bindings()
  // equal to all().
  std::string fullBody() {
    return platform::marshalJson(OrderedJson{{"steps_task_id", walk_},
                                             {"floors_task_id", climb_},
                                             {"steps_goal_task_id", steps_goal_},
                                             {"steps_goal_subtask_id", steps_bonus_},
                                             {"floors_goal_task_id", floors_goal_},
                                             {"floors_goal_subtask_id", floors_bonus_}});
  }
  // The path is the part after /bindings: empty for all six keys, /steps or /floors for the three
  // of one count.
  platform::http::Response put(const std::string& path, const std::string& body) {
    return api_.callAs(user_, "PUT", "/api/integrations/fitbit/bindings" + path, body);
  }

  int64_t walk_ = 0, climb_ = 0, steps_goal_ = 0, steps_bonus_ = 0, floors_goal_ = 0,
          floors_bonus_ = 0;
};

TEST_F(FitbitBindingsTest, EachRouteWritesItsOwnColumnsAndAMissingKeyClears) {
  platform::http::Response res = put("", fullBody());
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(res.body, R"({"message":"Bindings updated","success":true})"
                      "\n");
  EXPECT_EQ(bindings(), all());

  // An empty object on this route sets the three steps columns to NULL and leaves the floors
  // columns, so the string begins with '-' and keeps climb_ in second place.
  res = put("/steps", "{}");
  EXPECT_EQ(res.body, R"({"message":"Steps bindings updated","success":true})"
                      "\n");
  EXPECT_EQ(bindings(), "-," + std::to_string(climb_) + ",-,-," + std::to_string(floors_goal_) +
                            "," + std::to_string(floors_bonus_));

  // Keys of the other count are not read by a one-count route, whatever they hold.
  res = put("/steps", R"({"STEPS_TASK_ID":)" + std::to_string(walk_) +
                          R"(,"floors_task_id":"x","steps_goal_task_id":null})");
  // The key in capitals is still read, and an explicit null is accepted and leaves the goal
  // unbound, like a missing key.
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(bindings(), std::to_string(walk_) + "," + std::to_string(climb_) + ",-,-," +
                            std::to_string(floors_goal_) + "," + std::to_string(floors_bonus_));

  // Only the goal is sent, so floors_task_id and floors_goal_subtask_id are cleared while walk_
  // stays bound.
  res = put("/floors", R"({"floors_goal_task_id":)" + std::to_string(floors_goal_) + "}");
  EXPECT_EQ(res.body, R"({"message":"Floors bindings updated","success":true})"
                      "\n");
  EXPECT_EQ(bindings(), std::to_string(walk_) + ",-,-,-," + std::to_string(floors_goal_) + ",-");

  // A bound task may be a subtask, and one task may serve several keys.
  res = put("", R"({"steps_task_id":)" + std::to_string(steps_bonus_) + R"(,"floors_task_id":)" +
                    std::to_string(steps_bonus_) + "}");
  EXPECT_EQ(res.status, 200) << res.body;

  EXPECT_EQ(put("", "{}").status, 200);
  EXPECT_EQ(bindings(), "-,-,-,-,-,-");

  for (const char* path : {"", "/steps", "/floors"}) {
    EXPECT_EQ(api_.call("OPTIONS", std::string("/api/integrations/fitbit/bindings") + path).status,
              200);
    EXPECT_EQ(
        api_.call("PUT", std::string("/api/integrations/fitbit/bindings") + path, "{}").status,
        401);
  }
}

TEST_F(FitbitBindingsTest, RefusalsNameTheFirstBadKeyAndStoreNothing) {
  // All six columns are filled first, so that a partial write or a clearing by a refused request
  // shows in bindings().
  ASSERT_EQ(put("", fullBody()).status, 200);
  // A task of another user and a deleted task are reported in the same words as an id that does
  // not exist, so the answer does not tell them apart.
  const int64_t foreign = task(other_, "Foreign");
  const int64_t gone = task(user_, "Gone");
  exec("UPDATE tasks SET deleted = TRUE WHERE id = $1", gone);
  const std::string f = std::to_string(foreign);
  const std::string g = std::to_string(gone);
  const std::string sb = std::to_string(steps_bonus_);
  const std::string fb = std::to_string(floors_bonus_);
  const std::string sg = std::to_string(steps_goal_);
  const std::string fg = std::to_string(floors_goal_);

  struct Case {
    const char* path;
    std::string body;
    std::string error;
  };
  // The combined route puts the ids into its message, as in "steps_task_id: task 7 not found",
  // while /steps and /floors say just "steps_task_id: task not found" without the id. A subtask
  // needs its parent in the same body: steps_bonus_ alone is refused even though steps_goal_ is
  // already bound in the row.
  const Case cases[] = {
      {"", "", "Invalid request body"},
      {"", "[1]", "Invalid request body"},
      {"", R"({"steps_task_id":"1"})", "Invalid request body"},
      {"", R"({"floors_goal_subtask_id":1.5})", "Invalid request body"},
      {"/steps", R"({"steps_goal_task_id":true})", "Invalid request body"},
      {"", R"({"steps_task_id":)" + f + "}", "steps_task_id: task " + f + " not found"},
      {"", R"({"floors_task_id":)" + g + "}", "floors_task_id: task " + g + " not found"},
      {"", R"({"floors_goal_task_id":999999})", "floors_goal_task_id: task 999999 not found"},
      // Beyond the id column's range the check query fails, which refuses like a missing task.
      {"", R"({"steps_goal_task_id":99999999999})",
       "steps_goal_task_id: task 99999999999 not found"},
      {"", R"({"steps_goal_subtask_id":)" + sb + "}",
       "steps_goal_subtask_id: parent task is required"},
      {"", R"({"floors_goal_task_id":)" + sg + R"(,"floors_goal_subtask_id":)" + fb + "}",
       "floors_goal_subtask_id: subtask " + fb + " is not a child of task " + sg},
      // Only the first failing key in the order of checks is reported: task keys come first.
      {"", R"({"steps_goal_subtask_id":)" + sb + R"(,"floors_task_id":)" + f + "}",
       "floors_task_id: task " + f + " not found"},
      {"", R"({"floors_task_id":)" + f + R"(,"steps_task_id":)" + g + "}",
       "steps_task_id: task " + g + " not found"},
      {"/steps", R"({"steps_task_id":)" + f + "}", "steps_task_id: task not found"},
      {"/steps", R"({"steps_goal_subtask_id":)" + sb + "}",
       "steps_goal_subtask_id: parent task is required"},
      {"/steps", R"({"steps_goal_task_id":)" + fg + R"(,"steps_goal_subtask_id":)" + sb + "}",
       "steps_goal_subtask_id: subtask not found"},
      {"/floors", R"({"floors_goal_task_id":)" + g + "}", "floors_goal_task_id: task not found"},
      {"/floors", R"({"floors_goal_task_id":)" + sg + R"(,"floors_goal_subtask_id":)" + fb + "}",
       "floors_goal_subtask_id: subtask not found"},
  };
  for (const Case& c : cases) {
    platform::http::Response res = put(c.path, c.body);
    EXPECT_EQ(res.status, 400) << c.path << " " << c.body;
    EXPECT_EQ(jsonBody(res)["error"], c.error) << c.path << " " << c.body;
    EXPECT_EQ(bindings(), all()) << c.path << " " << c.body;
  }

  // A caller without a connection is told so once the body and the ids pass, and no row appears.
  exec("DELETE FROM fitbit_integrations");
  // The order of checks is body, ids, connection. A bad body or id keeps its own error even
  // without a row, and "{}", which has no id to check, goes straight to the connection check.
  const Case unconnected[] = {
      {"", fullBody(), "Fitbit is not connected"},
      {"", "{}", "Fitbit is not connected"},
      {"/steps", R"({"steps_task_id":)" + std::to_string(walk_) + "}", "Fitbit is not connected"},
      {"/floors", "{}", "Fitbit is not connected"},
      {"", "[1]", "Invalid request body"},
      {"/steps", R"({"steps_task_id":)" + f + "}", "steps_task_id: task not found"},
      {"/floors", R"({"floors_goal_subtask_id":)" + fb + "}",
       "floors_goal_subtask_id: parent task is required"},
  };
  for (const Case& c : unconnected) {
    platform::http::Response res = put(c.path, c.body);
    EXPECT_EQ(res.status, 400) << c.path << " " << c.body;
    EXPECT_EQ(jsonBody(res)["error"], c.error) << c.path << " " << c.body;
  }
  EXPECT_EQ(count("SELECT count(*) FROM fitbit_integrations"), 0);
}

}  // namespace
}  // namespace zentrik::integrations

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "integrations/oauth.h"
#include "integrations/scoped_env.h"
#include "integrations/token_cipher.h"
#include "notify/telegram_bot.h"
#include "platform/crypto/encoding.h"
#include "platform/crypto/hash.h"
#include "support/api.h"
#include "support/fake_telegram.h"
#include "support/log_capture.h"
#include "support/scoped_setting.h"

namespace zentrik::integrations {
namespace {

using platform::OrderedJson;
using test::ScopedEnv;
using testing::Api;
using testing::FakeReply;
using testing::FakeTelegram;
using testing::jsonBody;
using testing::ScopedSetting;

constexpr const char* kHookSecret = "todoist-client-secret";

std::string signature(const std::string& body) {
  return platform::base64Encode(platform::hmacSha256(kHookSecret, body));
}

class TodoistWebhookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bot = notify::TelegramBot::create("123:bot-token", bot_api_.baseUrl());
    ASSERT_TRUE(bot) << bot.error().message;
    api_.app().telegramBot = *bot;
    user_ = api_.createUser("todo@example.com");
    exec(
        "INSERT INTO todoist_integrations (user_id, todoist_user_id, todoist_email, "
        "access_token) VALUES (" +
        std::to_string(user_) + ", 12345, 'todo@example.com', 'sealed')");
    bot_api_.clear();
  }

  void exec(const std::string& sql) {
    ASSERT_TRUE(api_.db().pool().exec([&](pqxx::nontransaction& tx) { tx.exec(sql); }));
  }
  int64_t count(const std::string& sql) {
    auto r = api_.db().pool().exec(
        [&](pqxx::nontransaction& tx) { return tx.exec1(sql)[0].as<int64_t>(); });
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : -1;
  }
  void linkTelegram() {
    exec("INSERT INTO telegram_integrations (user_id, telegram_user_id, chat_id) VALUES (" +
         std::to_string(user_) + ", 501, '4242')");
  }

  platform::http::Response deliver(const std::string& body) {
    return api_.call("POST", "/webhook/todoist", body,
                     {{"X-Todoist-Hmac-SHA256", signature(body)}});
  }
  static std::string completed(const OrderedJson& event_data) {
    return platform::marshalJson(
        OrderedJson{{"event_name", "item:completed"}, {"event_data", event_data}});
  }

  ScopedEnv secret_{"TODOIST_WEBHOOK_SECRET", kHookSecret};
  ScopedEnv zone_{"TIMEZONE", std::nullopt};
  FakeTelegram bot_api_;
  Api api_;
  int64_t user_ = 0;
};

TEST_F(TodoistWebhookTest, OnlyAVerifiedSenderGetsThrough) {
  const std::string body = completed({{"user_id", 12345}, {"content", "Бег **Спорт+5**"}});
  const std::string refused =
      R"({"error":"Unauthorized","message":"Invalid webhook secret","ok":false})"
      "\n";
  struct Case {
    const char* name;
    Api::HeaderList headers;
    bool accepted;
  };
  const Case cases[] = {
      {"no proof", {}, false},
      {"signature of the body", {{"X-Todoist-Hmac-SHA256", signature(body)}}, true},
      {"signature of another body", {{"X-Todoist-Hmac-SHA256", signature(body + " ")}}, false},
      {"signature keyed otherwise",
       {{"X-Todoist-Hmac-SHA256", platform::base64Encode(platform::hmacSha256("other", body))}},
       false},
      {"shared secret", {{"X-Todoist-Webhook-Secret", kHookSecret}}, true},
      {"wrong shared secret", {{"X-Todoist-Webhook-Secret", "todoist-client-secre"}}, false},
      // A signature, when given, decides; the shared secret beside it does not help.
      {"bad signature with the shared secret",
       {{"X-Todoist-Hmac-SHA256", "AAAA"}, {"X-Todoist-Webhook-Secret", kHookSecret}},
       false},
  };
  int64_t stored = 0;
  for (const Case& c : cases) {
    testing::LogCapture log;
    platform::http::Response res = api_.call("POST", "/webhook/todoist", body, c.headers);
    EXPECT_EQ(res.status, 200) << c.name;
    EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");
    if (c.accepted) {
      ++stored;
      EXPECT_EQ(jsonBody(res)["ok"], true) << c.name << ": " << res.body;
    } else {
      EXPECT_EQ(res.body, refused) << c.name;
      EXPECT_TRUE(log.contains("Invalid Todoist webhook secret provided")) << c.name;
    }
    EXPECT_EQ(count("SELECT count(*) FROM entries"), stored) << c.name;
    for (const std::string& line : log.lines()) {
      EXPECT_EQ(line.find(kHookSecret), std::string::npos) << line;
    }
  }

  ScopedSetting unset(api_.app().config.todoist_webhook_secret, "");
  EXPECT_EQ(deliver(body).body, refused);
  EXPECT_EQ(api_.call("POST", "/webhook/todoist", body, {{"X-Todoist-Webhook-Secret", ""}}).body,
            refused);
}

// The preflight is answered without a secret and leaves the same trace as a delivery, with the
// line that tells it apart; it stores nothing.
TEST_F(TodoistWebhookTest, PreflightIsTracedAndAnsweredWithoutASecret) {
  testing::LogCapture log;
  platform::http::Response res = api_.call("OPTIONS", "/webhook/todoist");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "");
  EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(res.headers.value("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
  EXPECT_EQ(res.headers.value("Access-Control-Allow-Headers"), "Content-Type, Authorization");
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[0].find("=== Todoist Webhook Request ==="), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Method: OPTIONS"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("URL: /webhook/todoist"), std::string::npos) << lines[2];
  EXPECT_NE(lines[5].find("OPTIONS request, returning OK"), std::string::npos) << lines[5];
  EXPECT_EQ(count("SELECT count(*) FROM entries"), 0);
}

TEST_F(TodoistWebhookTest, CompletedTaskBecomesAnEntryAndIsEchoedInBold) {
  linkTelegram();
  platform::http::Response res =
      deliver(completed({{"user_id", 12345}, {"content", "  Пробежка **Спорт+5**  "}}));
  ASSERT_EQ(res.status, 200);
  OrderedJson body = jsonBody(res);
  EXPECT_EQ(
      res.body.rfind(R"({"message":"Task processed successfully","ok":true,"result":{"text":)", 0),
      0u)
      << res.body;
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["message"], "Task processed successfully");
  EXPECT_EQ(body["result"]["text"], "Пробежка ${0}");
  EXPECT_EQ(platform::marshalJson(body["result"]["nodes"]), R"([{"project":"Спорт","score":5}])");
  EXPECT_EQ(count("SELECT count(*) FROM entries WHERE user_id = " + std::to_string(user_)), 1);

  auto sends = bot_api_.requests("sendMessage");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].params["chat_id"], 4242);
  EXPECT_EQ(sends[0].params["text"], "Пробежка *Спорт+5*");
}

TEST_F(TodoistWebhookTest, TitleAndDescriptionAndTheWaysToNameTheAccount) {
  struct Case {
    const char* name;
    OrderedJson event_data;
    std::string entry_text;
  };
  const Case cases[] = {
      {"title and description",
       {{"user_id", 12345}, {"content", "Книга"}, {"description", "**Чтение+2**"}},
       "Книга\n${0}"},
      {"description only", {{"user_id", 12345}, {"description", " **Чтение+1** "}}, "${0}"},
      {"a fraction is cut", {{"user_id", 12345.9}, {"content", "**A+1**"}}, "${0}"},
      {"a decimal text", {{"user_id", "12345"}, {"content", "**A+1**"}}, "${0}"},
      {"a signed text", {{"user_id", "+12345"}, {"content", "**A+1**"}}, "${0}"},
      {"a title that is no text",
       {{"user_id", 12345}, {"content", 7}, {"description", "**A+1**"}},
       "${0}"},
  };
  int64_t stored = 0;
  for (const Case& c : cases) {
    OrderedJson body = jsonBody(deliver(completed(c.event_data)));
    EXPECT_EQ(body["ok"], true) << c.name;
    EXPECT_EQ(body["result"]["text"], c.entry_text) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM entries"), ++stored) << c.name;
  }
  // No Telegram link: stored all the same, only the echo failed.
  EXPECT_TRUE(bot_api_.requests("sendMessage").empty());
}

TEST_F(TodoistWebhookTest, RefusedIgnoredAndEmptyDeliveriesStoreNothing) {
  struct Case {
    const char* name;
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {"not JSON", "{",
       R"({"error":"Invalid request body","message":"Failed to parse JSON","ok":false})"},
      {"event data of the wrong kind", R"({"event_name":"item:completed","event_data":[1]})",
       R"({"error":"Invalid request body","message":"Failed to parse JSON","ok":false})"},
      {"another event", R"({"event_name":"item:added","event_data":{"user_id":12345}})",
       R"({"event":"item:added","message":"Event ignored","ok":true})"},
      {"case matters", R"({"event_name":"Item:Completed","event_data":{}})",
       R"({"event":"Item:Completed","message":"Event ignored","ok":true})"},
      {"no user id", completed({{"content", "**A+1**"}}),
       R"({"error":"Missing user_id in event_data","message":"Cannot identify user","ok":false})"},
      {"no event data", R"({"event_name":"item:completed"})",
       R"({"error":"Missing user_id in event_data","message":"Cannot identify user","ok":false})"},
      {"user id text with letters", completed({{"user_id", "12a"}, {"content", "**A+1**"}}),
       R"({"error":"Missing user_id in event_data","message":"Cannot identify user","ok":false})"},
      {"user id beyond 64 bits", completed({{"user_id", 1e300}, {"content", "**A+1**"}}),
       R"({"error":"Missing user_id in event_data","message":"Cannot identify user","ok":false})"},
      {"account nobody connected", completed({{"user_id", 999}, {"content", "**A+1**"}}),
       R"j({"message":"User not found (not connected)","ok":true})j"},
      {"neither title nor description",
       completed({{"user_id", 12345}, {"content", "  "}, {"description", nullptr}}),
       R"({"error":"Missing 'content' or 'description' in event_data","message":"No content to process","ok":false})"},
      {"no score token", completed({{"user_id", 12345}, {"content", "Просто задача"}}),
       R"j({"ignored":true,"message":"Message ignored (no nodes found)","ok":true})j"},
  };
  linkTelegram();
  for (const Case& c : cases) {
    platform::http::Response res = deliver(c.body);
    EXPECT_EQ(res.status, 200) << c.name;
    EXPECT_EQ(res.body, c.answer + "\n") << c.name;
  }
  EXPECT_EQ(count("SELECT count(*) FROM entries"), 0);
  EXPECT_TRUE(bot_api_.requests("sendMessage").empty());
}

TEST_F(TodoistWebhookTest, JournalAndLookupFailuresAnswerOkFalse) {
  exec("ALTER TABLE entries RENAME TO entries_gone");
  OrderedJson body = jsonBody(deliver(completed({{"user_id", 12345}, {"content", "**A+1**"}})));
  EXPECT_EQ(body["ok"], false);
  EXPECT_EQ(body["message"], "Error processing message");
  EXPECT_EQ(body["error"].get<std::string>().rfind("error inserting data: ", 0), 0u);

  exec("ALTER TABLE todoist_integrations RENAME TO todoist_gone");
  EXPECT_EQ(deliver(completed({{"user_id", 12345}, {"content", "**A+1**"}})).body,
            R"({"error":"Internal server error","message":"Database error","ok":false})"
            "\n");
}

// The Todoist OAuth flow against the loopback fake standing in for Todoist.
class TodoistOAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = api_.createUser("owner@example.com");
    todoist_.reply("/oauth/access_token",
                   {200, R"({"access_token":"todoist-access-token-1","token_type":"Bearer"})"});
    todoist_.reply("/sync/v9/sync", {200, R"({"user":{"id":"777","email":"me@todoist.test"}})"});
  }

  std::string state(int64_t user_id, std::string_view type = kTodoistOAuthStateType) {
    auto s = generateOAuthState(user_id, api_.app().jwtSecret, type);
    EXPECT_TRUE(s);
    return s ? *s : "";
  }
  std::vector<testing::RecordedRequest> requestsTo(const std::string& path) {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : todoist_.requests())
      if (r.path == path) out.push_back(std::move(r));
    return out;
  }
  platform::http::Response callback(const std::string& query) {
    return api_.call("GET", "/api/integrations/todoist/oauth/callback" + query);
  }
  struct Row {
    int64_t todoist_user_id;
    std::string email;
    std::string token;
  };
  std::vector<Row> rows() {
    auto r = api_.db().pool().exec([&](pqxx::nontransaction& tx) {
      std::vector<Row> out;
      for (const auto& x : tx.exec("SELECT todoist_user_id, todoist_email, access_token FROM "
                                   "todoist_integrations ORDER BY user_id")) {
        out.push_back({x[0].as<int64_t>(), x[1].as<std::string>(), x[2].as<std::string>()});
      }
      return out;
    });
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::vector<Row>{};
  }

  FakeTelegram todoist_;
  ScopedEnv id_{"TODOIST_CLIENT_ID", "client id&1"};
  ScopedEnv secret_{"TODOIST_CLIENT_SECRET", "client-secret-xyz"};
  ScopedEnv base_{"WEBHOOK_BASE_URL", "https://app.test/"};
  ScopedEnv oauth_{"TODOIST_OAUTH_BASE_URL", todoist_.baseUrl()};
  ScopedEnv sync_{"TODOIST_API_BASE_URL", todoist_.baseUrl() + "/"};
  ScopedEnv key_{"TOKEN_ENCRYPTION_KEY", std::nullopt};
  Api api_;
  int64_t user_ = 0;
};

TEST_F(TodoistOAuthTest, ConnectAnswersTheAuthorizeURLWithASignedState) {
  platform::http::Response res =
      api_.callAs(user_, "GET", "/api/integrations/todoist/oauth/connect");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");
  EXPECT_NE(res.body.find("\\u0026scope=data:read_write\\u0026state="), std::string::npos);
  const std::string url = jsonBody(res)["auth_url"];
  const std::string prefix = todoist_.baseUrl() + "/oauth/authorize?client_id=client+id%261" +
                             "&scope=data:read_write&state=";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  const std::string suffix =
      "&redirect_uri=https%3A%2F%2Fapp.test%2Fapi%2Fintegrations%2Ftodoist%2Foauth%2Fcallback";
  ASSERT_GT(url.size(), prefix.size() + suffix.size());
  EXPECT_EQ(url.substr(url.size() - suffix.size()), suffix);
  const std::string signed_state =
      url.substr(prefix.size(), url.size() - prefix.size() - suffix.size());
  auto owner = validateOAuthState(signed_state, api_.app().jwtSecret);
  ASSERT_TRUE(owner) << owner.error().message;
  EXPECT_EQ(*owner, user_);

  // GET only: no preflight, and no token, no URL.
  EXPECT_EQ(api_.call("OPTIONS", "/api/integrations/todoist/oauth/connect").status, 405);
  EXPECT_EQ(api_.call("GET", "/api/integrations/todoist/oauth/connect").status, 401);
}

TEST_F(TodoistOAuthTest, ConnectNamesTheMissingSetting) {
  {
    ScopedSetting no_base(api_.app().config.webhook_base_url, "");
    platform::http::Response res =
        api_.callAs(user_, "GET", "/api/integrations/todoist/oauth/connect");
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(jsonBody(res)["error"], "WEBHOOK_BASE_URL must be configured");
    // The client settings are checked first.
    ScopedSetting no_secret(api_.app().config.todoist_client_secret, "");
    res = api_.callAs(user_, "GET", "/api/integrations/todoist/oauth/connect");
    EXPECT_EQ(jsonBody(res)["error"],
              "TODOIST_CLIENT_ID and TODOIST_CLIENT_SECRET must be configured");
  }
  ScopedSetting no_id(api_.app().config.todoist_client_id, "");
  EXPECT_EQ(jsonBody(api_.callAs(user_, "GET", "/api/integrations/todoist/oauth/connect"))["error"],
            "TODOIST_CLIENT_ID and TODOIST_CLIENT_SECRET must be configured");
}

TEST_F(TodoistOAuthTest, CallbackStoresTheConnectionWithTheTokenSealed) {
  testing::LogCapture log;
  platform::http::Response res = callback("?code=auth-code-9&state=" + state(user_));
  EXPECT_EQ(res.status, 307);
  EXPECT_EQ(res.headers.value("Location"),
            "https://app.test//?integration=todoist&status=connected");
  EXPECT_TRUE(res.headers.value("Access-Control-Allow-Origin").empty());

  auto exchange = requestsTo("/oauth/access_token");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].method, "POST");
  EXPECT_EQ(exchange[0].params["client_id"], "client id&1");
  EXPECT_EQ(exchange[0].params["client_secret"], "client-secret-xyz");
  EXPECT_EQ(exchange[0].params["code"], "auth-code-9");
  EXPECT_EQ(exchange[0].params["redirect_uri"],
            "https://app.test/api/integrations/todoist/oauth/callback");
  auto sync = requestsTo("/sync/v9/sync");
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0].header("Authorization"), "Bearer todoist-access-token-1");
  EXPECT_EQ(sync[0].header("User-Agent"), "Zentrik");
  EXPECT_EQ(sync[0].params["sync_token"], "*");
  EXPECT_EQ(sync[0].params["resource_types"], R"(["user"])");

  std::vector<Row> stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].todoist_user_id, 777);
  EXPECT_EQ(stored[0].email, "me@todoist.test");
  EXPECT_EQ(stored[0].token.find("todoist-access-token-1"), std::string::npos);
  auto opened = decryptToken(api_.app(), stored[0].token);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, "todoist-access-token-1");

  EXPECT_TRUE(log.contains("Todoist OAuth: user_id=" + std::to_string(user_) +
                           " connected todoist_user_id=777 email=me@todoist.test"));
  for (const std::string& line : log.lines()) {
    for (const char* secret : {"todoist-access-token-1", "client-secret-xyz", "auth-code-9"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }

  // Status shows the e-mail, never the token.
  res = api_.callAs(user_, "GET", "/api/integrations/todoist/status");
  EXPECT_EQ(res.body, R"({"connected":true,"todoist_email":"me@todoist.test"})"
                      "\n");

  // Connecting again replaces account, e-mail and token in the one row.
  todoist_.reply("/oauth/access_token", {200, R"({"access_token":"second-token"})"});
  todoist_.reply("/sync/v9/sync", {200, R"({"user":[{"id":888.7,"email":"new@todoist.test"}]})"});
  EXPECT_EQ(callback("?state=" + state(user_) + "&code=c2").headers.value("Location"),
            "https://app.test//?integration=todoist&status=connected");
  stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].todoist_user_id, 888);
  EXPECT_EQ(stored[0].email, "new@todoist.test");
  EXPECT_EQ(decryptToken(api_.app(), stored[0].token).value(), "second-token");
}

TEST_F(TodoistOAuthTest, EveryFailedCallbackRedirectsWithItsReasonAndWritesNothing) {
  const std::string good = state(user_);
  const std::string error_base = "https://app.test//?integration=todoist&status=error&message=";
  struct Case {
    const char* name;
    std::string query;
    std::optional<FakeReply> exchange;
    std::optional<FakeReply> sync;
    std::string message;
  };
  const Case cases[] = {
      {"no state", "?code=c", {}, {}, "invalid_state"},
      {"fitbit state",
       "?code=c&state=" + state(user_, kFitbitOAuthStateType),
       {},
       {},
       "invalid_state"},
      {"access token as state", "?code=c&state=" + api_.tokenFor(user_), {}, {}, "invalid_state"},
      {"consent refused", "?error=access_denied&state=" + good, {}, {}, "no_code"},
      {"exchange refused",
       "?code=c&state=" + good,
       FakeReply{400, R"({"error":"bad code client-secret-xyz"})"},
       {},
       "token_exchange_failed"},
      {"exchange error",
       "?code=c&state=" + good,
       FakeReply{200, R"({"error":"invalid_grant"})"},
       {},
       "token_exchange_failed"},
      {"exchange not JSON",
       "?code=c&state=" + good,
       FakeReply{200, "<html>"},
       {},
       "token_exchange_failed"},
      {"sync refused",
       "?code=c&state=" + good,
       {},
       FakeReply{401, "Unauthorized"},
       "user_info_failed"},
      {"no user",
       "?code=c&state=" + good,
       {},
       FakeReply{200, R"({"user":[]})"},
       "user_info_failed"},
      {"id not a number",
       "?code=c&state=" + good,
       {},
       FakeReply{200, R"({"user":{"id":"abc","email":"a@b"}})"},
       "user_info_failed"},
      {"no e-mail",
       "?code=c&state=" + good,
       {},
       FakeReply{200, R"({"user":{"id":5}})"},
       "user_info_failed"},
  };
  testing::LogCapture log;
  for (const Case& c : cases) {
    if (c.exchange) todoist_.replyOnce("/oauth/access_token", *c.exchange);
    if (c.sync) todoist_.replyOnce("/sync/v9/sync", *c.sync);
    platform::http::Response res = callback(c.query);
    EXPECT_EQ(res.status, 307) << c.name;
    EXPECT_EQ(res.headers.value("Location"), error_base + c.message) << c.name;
  }
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(log.contains("Todoist OAuth: invalid state: wrong token type"));
  EXPECT_TRUE(log.contains("Todoist OAuth: get user info failed: user not found in response"));
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("client-secret-xyz"), std::string::npos) << line;
  }

  ScopedSetting no_base(api_.app().config.webhook_base_url, "");
  EXPECT_EQ(callback("?code=c&state=" + good).headers.value("Location"),
            "/?integration=todoist&status=error&message=config_error");
  EXPECT_EQ(api_.call("OPTIONS", "/api/integrations/todoist/oauth/callback").status, 405);
}

TEST_F(TodoistOAuthTest, StatusAndDisconnect) {
  auto status = [&] { return api_.callAs(user_, "GET", "/api/integrations/todoist/status").body; };
  EXPECT_EQ(status(), "{\"connected\":false}\n");
  ASSERT_TRUE(api_.db().pool().exec([&](pqxx::nontransaction& tx) {
    tx.exec_params(
        "INSERT INTO todoist_integrations (user_id, todoist_user_id, todoist_email, "
        "access_token) VALUES ($1, 5, 'x@y', NULL)",
        user_);
  }));
  EXPECT_EQ(status(), "{\"connected\":false}\n");

  for (int i = 0; i < 2; ++i) {  // a second disconnect, without a row, succeeds too
    platform::http::Response res =
        api_.callAs(user_, "DELETE", "/api/integrations/todoist/disconnect");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"message":"Todoist disconnected","success":true})"
                        "\n");
  }
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(api_.call("DELETE", "/api/integrations/todoist/disconnect").status, 401);
}

}  // namespace
}  // namespace zentrik::integrations

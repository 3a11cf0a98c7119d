/*
 * Drives the Telegram webhook and the integration status route through the API against a real
 * database, with a fake Bot API recording what the bot sends. The usual path is: the status route
 * stores a start token and offers it in a deep link, "/start <token>" sent to the webhook ties the
 * sender to the user, and later messages from that sender become entries. Tests then look at three
 * places: the HTTP answer, the database rows and the recorded replies. Linking has to come first,
 * since messages from unlinked senders are dropped.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "integrations/scoped_env.h"
#include "integrations/telegram_handlers.h"
#include "notify/telegram_bot.h"
#include "support/api.h"
#include "support/fake_telegram.h"
#include "support/log_capture.h"

namespace zentrik::integrations {
namespace {

using platform::OrderedJson;
using testing::Api;
using testing::FakeTelegram;
using testing::jsonBody;

constexpr const char* kWebhookSecret = "hook-secret-for-tests";
constexpr const char* kGreeting =
    "Привет! Для подключения используйте ссылку из приложения Zentrik.";
constexpr const char* kInvalidToken =
    "❌ Неверный токен. Попробуйте получить новую ссылку в приложении.";
constexpr const char* kWelcome =
    "✅ Telegram успешно подключен к Zentrik!\n\nТеперь вы будете получать уведомления и отчеты.";

// One row of telegram_integrations, where nullopt stands for SQL NULL. A set telegram_user_id
// means the account is linked, a set start_token that an offer is still unused; both are set when
// a linked user asks for the status again. chat_id is text in the table, although updates carry it
// as a number.
struct Link {
  std::optional<int64_t> telegram_user_id;
  std::optional<std::string> chat_id;
  std::optional<std::string> start_token;
};

class TelegramRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bot talks to the fake's address, so replies land in bot_api_ and nothing reaches the
    // real service.
    auto bot = notify::TelegramBot::create("123:bot-token", bot_api_.baseUrl());
    ASSERT_TRUE(bot) << bot.error().message;
    api_.app().telegramBot = *bot;
    api_.app().telegramBotUsername = "zentrik_test_bot";
    user_ = api_.createUser("tg@example.com");
    // Drops whatever was recorded during setup, so that the tests see only requests they caused.
    bot_api_.clear();
  }

  platform::http::Response hook(const OrderedJson& update, const char* secret = kWebhookSecret) {
    return hookRaw(platform::marshalJson(update), secret);
  }
  platform::http::Response hookRaw(const std::string& body, const char* secret = kWebhookSecret) {
    // nullptr sends no header at all, while "" sends the header with an empty value; the two are
    // separate cases for the secret check.
    if (secret == nullptr) return api_.call("POST", "/webhook/telegram", body);
    return api_.call("POST", "/webhook/telegram", body,
                     {{"X-Telegram-Bot-Api-Secret-Token", secret}});
  }

  static OrderedJson entity(int64_t offset, int64_t length) {
    return {{"type", "bold"}, {"offset", offset}, {"length", length}};
  }
  static OrderedJson boldAt(int64_t offset, int64_t length) {
    return OrderedJson::array({entity(offset, length)});
  }

  static OrderedJson message(int64_t from, int64_t chat, const std::string& text,
                             OrderedJson entities = OrderedJson::array()) {
    // message_id and update_id are the same in each update built here. Tests send several of them
    // and expect each to be handled, so skipping repeated ids in the route would break them.
    OrderedJson m = {{"message_id", 1}, {"chat", {{"id", chat}}}, {"text", text}};
    // A sender of 0 leaves "from" out, which is how a test builds a message without a sender.
    if (from != 0) m["from"] = {{"id", from}};
    if (!entities.empty()) m["entities"] = std::move(entities);
    return {{"update_id", 10}, {"message", m}};
  }

  Link link(int64_t user_id) {
    auto r = api_.db().pool().exec([&](pqxx::nontransaction& tx) {
      // exec_params1 demands exactly one row. The row appears when the status is first asked for,
      // so call startTokenFromStatus before this. On failure the test is marked failed and an
      // empty Link is returned.
      pqxx::row x = tx.exec_params1(
          "SELECT telegram_user_id, chat_id, start_token FROM telegram_integrations "
          "WHERE user_id = $1",
          user_id);
      return Link{x[0].get<int64_t>(), x[1].get<std::string>(), x[2].get<std::string>()};
    });
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : Link{};
  }

  int64_t count(const std::string& sql) {
    auto r = api_.db().pool().exec(
        [&](pqxx::nontransaction& tx) { return tx.exec1(sql)[0].as<int64_t>(); });
    EXPECT_TRUE(r) << r.error().message;
    // -1 can't equal a real row count, so a failed query also fails the comparison made by the
    // caller.
    return r ? *r : -1;
  }

  // The start token inside the deep link of the status answer.
  std::string startTokenFromStatus(OrderedJson* status_out = nullptr) {
    // This GET changes data: it stores a start token if none is open. An unused token comes back
    // unchanged, and after it has been used the next call creates another.
    platform::http::Response res = api_.callAs(user_, "GET", "/api/integrations/telegram");
    EXPECT_EQ(res.status, 200) << res.body;
    OrderedJson status = jsonBody(res);
    if (status_out) *status_out = status;
    const std::string link = status.value("deep_link", "");
    const std::string prefix = "https://t.me/zentrik_test_bot?start=";
    // rfind with position 0 matches only at the start, so this is a "starts with" test.
    EXPECT_EQ(link.rfind(prefix, 0), 0u) << link;
    return link.size() > prefix.size() ? link.substr(prefix.size()) : "";
  }

  std::vector<std::string> repliesTo(int64_t chat) {
    std::vector<std::string> out;
    for (const auto& r : bot_api_.requests("sendMessage")) {
      if (r.params.value("chat_id", int64_t{0}) == chat) out.push_back(r.params.value("text", ""));
    }
    return out;
  }

  // Members are built in this order and destroyed in reverse. The environment must be set before
  // Api is constructed, and the fake server must outlive the Api whose bot calls it, so keep api_
  // below these three.
  test::ScopedEnv secret_{"TELEGRAM_WEBHOOK_SECRET", kWebhookSecret};
  test::ScopedEnv zone_{"TIMEZONE", std::nullopt};
  FakeTelegram bot_api_;
  Api api_;
  int64_t user_ = 0;
};

TEST_F(TelegramRoutesTest, WebhookRefusesCallsWithoutTheRegisteredSecretUnread) {
  ASSERT_EQ(startTokenFromStatus().size(), 32u);
  // The token is a live one, so the secret alone decides whether the chat gets linked.
  const std::string token = link(user_).start_token.value_or("");
  // The last value is the right secret minus its final character, which catches a comparison that
  // accepts a prefix.
  for (const char* secret :
       {static_cast<const char*>(nullptr), "", "wrong", "hook-secret-for-test"}) {
    platform::http::Response res = hook(message(501, 501, "/start " + token), secret);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.value("Content-Type"), "application/json");
    EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res.body, "{\"ok\":false}\n") << (secret ? secret : "(none)");
  }
  // Nor is an unreadable body looked at before the secret.
  EXPECT_EQ(hookRaw("not json", "wrong").body, "{\"ok\":false}\n");
  EXPECT_FALSE(link(user_).telegram_user_id);
  EXPECT_TRUE(bot_api_.requests("sendMessage").empty());
}

TEST_F(TelegramRoutesTest, UnreadableUpdatesAreAnsweredOkFalseWithStatus200) {
  testing::LogCapture log;
  // The last body has a perfectly good message beside a broken edited_message: the update is
  // decoded as a whole, so one bad field refuses all of it. The others cover a wrong top-level
  // type, a number as text, a fractional id and a string as offset.
  for (const std::string& body :
       {std::string("not json"), std::string("[1]"),
        std::string(R"({"message":{"text":5,"chat":{"id":1},"from":{"id":2}}})"),
        std::string(R"({"message":{"text":"x","chat":{"id":1.5},"from":{"id":2}}})"),
        std::string(R"({"message":{"text":"x","entities":[{"type":"bold","offset":"0"}]}})"),
        std::string(R"({"message":{"text":"ok","chat":{"id":1},"from":{"id":2}},)"
                    R"("edited_message":"oops"})")}) {
    platform::http::Response res = hookRaw(body);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"error":"Invalid request body","ok":false})"
                        "\n")
        << body;
  }
  EXPECT_TRUE(log.contains("Error decoding Telegram webhook: "));
  // Neither a message nor an edited one; a message without a sender.
  EXPECT_EQ(hookRaw(R"({"update_id":1})").body, "{\"ok\":true}\n");
  // Here 0 as sender omits "from"; the answer is still ok, and only the log tells why nothing
  // happened.
  EXPECT_EQ(hook(message(0, 5, "hi")).body, "{\"ok\":true}\n");
  EXPECT_TRUE(log.contains("Telegram webhook: message without From field"));
}

TEST_F(TelegramRoutesTest, StartLinksTheChatOnceAndTheStatusOffersAFreshToken) {
  OrderedJson status;
  const std::string token = startTokenFromStatus(&status);
  // The row id is taken from the answer itself, as its value is not known beforehand; the rest of
  // the body, key order included, is fixed.
  EXPECT_EQ(
      platform::marshalJson(status),
      R"({"id":)" + std::to_string(status["id"].get<int64_t>()) +
          R"(,"telegram_user_id":null,"is_connected":false,"deep_link":"https://t.me/zentrik_test_bot?start=)" +
          token + R"("})");
  // A second look keeps the unused token.
  EXPECT_EQ(startTokenFromStatus(), token);

  testing::LogCapture log;
  // Sender and chat differ on purpose, so swapping the two ids would show. The negative number is
  // a group chat, and the word after the token must be ignored.
  platform::http::Response res = hook(message(501, -100777, "/start " + token + " extra"));
  EXPECT_EQ(res.body, "{\"ok\":true}\n");
  Link linked = link(user_);
  EXPECT_EQ(linked.telegram_user_id, 501);
  EXPECT_EQ(linked.chat_id, "-100777");
  EXPECT_FALSE(linked.start_token);
  EXPECT_EQ(repliesTo(-100777), std::vector<std::string>{kWelcome});
  EXPECT_TRUE(log.contains("Telegram connected for user_id=" + std::to_string(user_)));
  EXPECT_TRUE(log.contains("Telegram webhook: telegram_user_id=501, chat_id=-100777, text=/start"));
  // The start token would let its holder link an account, so the log may show the command but not
  // the token.
  for (const std::string& line : log.lines())
    EXPECT_EQ(line.find(token), std::string::npos) << line;

  // The used token no longer links anything.
  bot_api_.clear();
  // Another sender repeats the used token: it gets the refusal, and the link stays with 501.
  EXPECT_EQ(hook(message(777, 777, "/start " + token)).body, "{\"ok\":true}\n");
  EXPECT_EQ(repliesTo(777), std::vector<std::string>{kInvalidToken});
  EXPECT_EQ(link(user_).telegram_user_id, 501);

  // Connected, and a new deep link to link another chat.
  const std::string fresh = startTokenFromStatus(&status);
  EXPECT_NE(fresh, token);
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_TRUE(status["is_connected"].get<bool>());
  EXPECT_EQ(status["telegram_user_id"], 501);
  EXPECT_EQ(link(user_).start_token, fresh);
}

TEST_F(TelegramRoutesTest, StartWithoutAUsableTokenRepliesAndStoresNothing) {
  // Leaves a row with an open token, so that a wrong match in the cases below would show up as a
  // link.
  ASSERT_FALSE(startTokenFromStatus().empty());
  struct Case {
    std::string text;
    const char* reply;
  };
  // Only blanks after the command count as no token and bring the greeting. "/startx" is still
  // taken as the command. The last text is given its length, 10, because a plain literal would end
  // at the NUL; PostgreSQL text cannot hold that byte, yet the sender must get the ordinary
  // refusal.
  const Case cases[] = {
      {"/start", kGreeting},
      {"/start   ", kGreeting},
      {"/start unknown-token", kInvalidToken},
      {"/startx unknown-token", kInvalidToken},
      {std::string("/start a\0b", 10), kInvalidToken},
  };
  for (const Case& c : cases) {
    bot_api_.clear();
    EXPECT_EQ(hook(message(501, 900, c.text)).body, "{\"ok\":true}\n");
    EXPECT_EQ(repliesTo(900), std::vector<std::string>{c.reply}) << c.text;
  }
  EXPECT_FALSE(link(user_).telegram_user_id);
  EXPECT_EQ(count("SELECT count(*) FROM entries"), 0);
}

TEST_F(TelegramRoutesTest, MessagesOfALinkedSenderStoreBoldScoresAndFollowTheChat) {
  ASSERT_EQ(hook(message(501, 100, "/start " + startTokenFromStatus())).body, "{\"ok\":true}\n");
  bot_api_.clear();

  // «Спорт+5» bold, then a bold word that is no score.
  const std::string text = "Спорт+5 за утро, отлично";
  // Offsets count UTF-16 units, as in the Bot API, not UTF-8 bytes: "Спорт+5" is 7 units but 12
  // bytes. The later entity is listed first, so the result must not depend on the order of the
  // list.
  OrderedJson entities = OrderedJson::array({entity(17, 7), entity(0, 7)});
  platform::http::Response res = hook(message(501, 200, text, entities));
  ASSERT_EQ(res.status, 200);
  OrderedJson body = jsonBody(res);
  EXPECT_EQ(body["ok"], true);
  // The score is cut out and replaced by ${0}, the index of its node in "nodes"; the bold word
  // without a score stays in the text.
  EXPECT_EQ(body["result"]["text"], "${0} за утро, отлично");
  EXPECT_EQ(platform::marshalJson(body["result"]["nodes"]), R"([{"project":"Спорт","score":5}])");
  EXPECT_EQ(body["result"]["raw"], text);
  EXPECT_EQ(body["result"]["markdown"], text);
  EXPECT_NE(body["result"]["createdDate"].get<std::string>().find('Z'), std::string::npos);
  // The link was made in chat 100; a message from chat 200 moves it there.
  EXPECT_EQ(link(user_).chat_id, "200");
  EXPECT_EQ(count("SELECT count(*) FROM entries WHERE user_id = " + std::to_string(user_) +
                  " AND text = '${0} за утро, отлично'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM nodes n JOIN projects p ON p.id = n.project_id "
                  "WHERE p.name = 'Спорт' AND n.score = 5 AND n.user_id = " +
                  std::to_string(user_)),
            1);

  // An edited message is one more entry; a photo (no text) only moves the chat.
  OrderedJson edited = message(501, 200, "Бег+2", boldAt(0, 5));
  edited["edited_message"] = edited["message"];
  edited.erase("message");
  EXPECT_EQ(jsonBody(hook(edited))["result"]["text"], "${0}");
  // Empty text stands for the photo: the answer has no result and the entry count stays at 2, but
  // chat_id still changes.
  EXPECT_EQ(hook(message(501, 300, "")).body, "{\"ok\":true}\n");
  EXPECT_EQ(link(user_).chat_id, "300");
  EXPECT_EQ(count("SELECT count(*) FROM entries"), 2);

  // Without any score the message is answered but not stored.
  body = jsonBody(hook(message(501, 300, "  просто текст  ")));
  EXPECT_EQ(body["result"]["text"], "просто текст");
  EXPECT_EQ(body["result"]["nodes"], OrderedJson::array());
  EXPECT_EQ(count("SELECT count(*) FROM entries"), 2);
  // The bot answers nothing to ordinary messages.
  EXPECT_TRUE(bot_api_.requests("sendMessage").empty());
}

TEST_F(TelegramRoutesTest, MessagesOfUnknownSendersAreIgnored) {
  testing::LogCapture log;
  // The message holds a valid score, so the unknown sender is the sole reason that nothing is
  // stored.
  platform::http::Response res = hook(message(999, 999, "Бег+5", boldAt(0, 5)));
  EXPECT_EQ(res.body, "{\"ok\":true}\n");
  EXPECT_TRUE(log.contains("User not found for telegram_user_id=999"));
  EXPECT_EQ(count("SELECT count(*) FROM entries"), 0);
  EXPECT_TRUE(bot_api_.requests("sendMessage").empty());
}

TEST_F(TelegramRoutesTest, AFailedStoreAnswersANullResult) {
  // Link first: an unknown sender would be dropped before the store is reached.
  ASSERT_EQ(hook(message(501, 100, "/start " + startTokenFromStatus())).body, "{\"ok\":true}\n");
  testing::LogCapture log;
  // The store fails once the entries table is gone.
  ASSERT_TRUE(api_.db().pool().exec(
      [](pqxx::nontransaction& tx) { tx.exec("ALTER TABLE entries RENAME TO entries_gone"); }));
  // The status stays ok:true, and the null result is the caller's only sign of the failure;
  // details go to the log.
  platform::http::Response res = hook(message(501, 100, "Бег+5", boldAt(0, 5)));
  EXPECT_EQ(res.body, "{\"ok\":true,\"result\":null}\n");
  EXPECT_TRUE(log.contains("Error processing message: error inserting data: "));
}

TEST_F(TelegramRoutesTest, RetiredSettingRouteAndMissingBotName) {
  platform::http::Response res =
      api_.callAs(user_, "POST", "/api/integrations/telegram", R"({"bot_token":"x"})");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body,
            R"({"error":"Bot token is now configured via TELEGRAM_BOT_TOKEN environment variable"})"
            "\n");
  EXPECT_EQ(api_.call("GET", "/api/integrations/telegram").status, 401);

  // Without a bot name no link can be built, so deep_link is empty. startTokenFromStatus would
  // fail here, as it expects the link prefix.
  api_.app().telegramBotUsername.clear();
  res = api_.callAs(user_, "GET", "/api/integrations/telegram");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(jsonBody(res)["deep_link"], "");
  // The status call created its row even without a link to offer; the refused POST and the 401
  // added none.
  EXPECT_EQ(count("SELECT count(*) FROM telegram_integrations"), 1);
}

}  // namespace
}  // namespace zentrik::integrations

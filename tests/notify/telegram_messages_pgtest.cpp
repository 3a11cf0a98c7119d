/*
 * Runs sendTelegramMessageToUser and getAllUsersWithTelegram against a real PostgreSQL test
 * database and a fake Bot API. A test inserts rows with link(), sends through app_, then checks
 * three sides: the requests the fake recorded, the error returned, and what row() and
 * linkedUsers() read back. The helpers go through app_.DB at the time of the call, so a test that
 * swaps the pool redirects them as well. The central rule is that a refusal meaning the chat is
 * gone clears the link, while other refusals leave the row alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "notify/telegram_bot.h"
#include "notify/telegram_messages.h"
#include "support/fake_telegram.h"
#include "support/log_capture.h"
#include "support/pg.h"

namespace zentrik::notify {
namespace {

using testing::FakeTelegram;

// One row to insert. An empty optional is stored as NULL, which is a different case from an empty
// chat_id string.
struct Link {
  std::optional<int64_t> user_id;
  std::optional<std::string> chat_id;
  std::optional<int64_t> telegram_user_id;
};

class TelegramMessagesDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.DB = db_.sharedPool();
    // Creation calls getMe on api_, so this must run before a test scripts any failures.
    auto bot = TelegramBot::create("99:db-token", api_.baseUrl());
    ASSERT_TRUE(bot) << bot.error().message;
    app_.telegramBot = *bot;
  }

  // Writes a fixed old updated_at, so that row() can tell whether the code under test touched the
  // row.
  void link(const Link& l) {
    ASSERT_TRUE(app_.DB->exec([&](pqxx::nontransaction& tx) {
      tx.exec_params(
          "INSERT INTO telegram_integrations (user_id, chat_id, telegram_user_id, updated_at) "
          "VALUES ($1, $2, $3, '2020-01-01T00:00:00Z')",
          l.user_id, l.chat_id, l.telegram_user_id);
    }));
  }

  // (chat_id, telegram_user_id, updated_at still the old value) of the user's row.
  std::tuple<std::optional<std::string>, std::optional<int64_t>, bool> row(int64_t user_id) {
    auto r = app_.DB->exec([&](pqxx::nontransaction& tx) {
      // exec_params1 throws unless exactly one row matches, so the user must still have a row:
      // unlinking is expected to null its columns, not delete it.
      pqxx::row x = tx.exec_params1(
          "SELECT chat_id, telegram_user_id, updated_at = '2020-01-01T00:00:00Z' "
          "FROM telegram_integrations WHERE user_id = $1",
          user_id);
      // get<>() turns NULL into an empty optional, whereas as<bool>() would throw on NULL.
      return std::make_tuple(x[0].get<std::string>(), x[1].get<int64_t>(), x[2].as<bool>());
    });
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::make_tuple(std::optional<std::string>(), std::optional<int64_t>(), false);
  }

  std::vector<int64_t> linkedUsers() {
    auto ids = getAllUsersWithTelegram(app_);
    EXPECT_TRUE(ids) << ids.error().message;
    std::vector<int64_t> out = ids ? *ids : std::vector<int64_t>{};
    // Sorted so that the tests do not depend on the order in which the query returns rows.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declaration order matters: members are destroyed in reverse, so app_ gives up its pool and bot
  // before api_ and db_ go away.
  testing::TestDatabase db_;
  FakeTelegram api_;
  core::App app_;
};

TEST_F(TelegramMessagesDbTest, SendsToTheStoredChatAndListsOnlyFullLinks) {
  link({1, "-100777", 501});
  link({2, "222", std::nullopt});  // chat known, Telegram account not (yet) linked
  link({std::nullopt, "333", 503});
  link({4, std::nullopt, 504});

  ASSERT_TRUE(sendTelegramMessageToUser(app_, 1, "**Sport+1**"));
  ASSERT_TRUE(sendTelegramMessageToUser(app_, 2, "hi"));
  auto sends = api_.requests("sendMessage");
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].params["chat_id"], -100777);
  EXPECT_EQ(sends[0].params["text"], "*Sport+1*");
  EXPECT_EQ(sends[1].params["chat_id"], 222);

  // User 2 can be written to by chat id alone, yet is not listed because telegram_user_id is
  // missing. The rows lacking a user or a chat are left out too.
  EXPECT_EQ(linkedUsers(), std::vector<int64_t>{1});
}

TEST_F(TelegramMessagesDbTest, UsersWithoutUsableChatGetAnErrorAndNothingIsSent) {
  // User 1 gets no row at all; the expected error is the same as for a NULL or an empty chat_id.
  link({2, std::nullopt, 502});
  link({3, "", 503});
  link({4, "12ab", 504});
  // Twenty digits, above the int64 maximum of 9223372036854775807, so it is numeric but out of
  // range.
  link({5, "99999999999999999999", 505});
  struct Case {
    int64_t user_id;
    std::string want;
  } cases[] = {
      {1, "telegram not connected for user 1"},
      {2, "telegram not connected for user 2"},
      {3, "telegram not connected for user 3"},
      {4, "invalid chat_id format: parsing \"12ab\": invalid syntax"},
      {5, "invalid chat_id format: parsing \"99999999999999999999\": value out of range"},
  };
  for (const Case& c : cases) {
    platform::Status sent = sendTelegramMessageToUser(app_, c.user_id, "text");
    ASSERT_FALSE(sent) << c.want;
    EXPECT_EQ(sent.error().message, c.want);
  }
  EXPECT_TRUE(api_.requests("sendMessage").empty());
}

TEST_F(TelegramMessagesDbTest, ChatThatIsGoneIsUnlinkedForEveryUserOfIt) {
  const char* gone[] = {"Forbidden: bot was blocked by the user", "Bad Request: chat not found"};
  for (const char* description : gone) {
    // Each round links users 1 to 3 again, so it starts from a fresh database instead of the rows
    // cleared by the round before.
    testing::TestDatabase db;
    app_.DB = db.sharedPool();
    link({1, "555", 11});
    link({2, "555", 12});  // the same chat linked from another account
    link({3, "777", 13});
    // The status follows the text: "Forbidden..." goes out as 403, "Bad Request..." as 400. Both
    // must lead to unlinking.
    api_.reply("sendMessage",
               FakeTelegram::apiError(description[0] == 'F' ? 403 : 400, description));
    testing::LogCapture log;

    platform::Status sent = sendTelegramMessageToUser(app_, 1, "report");
    ASSERT_FALSE(sent) << description;
    EXPECT_EQ(sent.error().message, description);
    EXPECT_TRUE(log.contains("User blocked bot, cleared integration for chat_id=555"));
    EXPECT_FALSE(log.contains("Message sent"));
    // Only user 1 was written to, but the clearing goes by chat_id, so user 2 loses the link as
    // well and both rows get a new updated_at.
    for (int64_t user : {1, 2}) {
      auto [chat, tg, old_time] = row(user);
      EXPECT_FALSE(chat.has_value()) << description << " user " << user;
      EXPECT_FALSE(tg.has_value()) << description << " user " << user;
      EXPECT_FALSE(old_time) << description << " user " << user;
    }
    auto [chat3, tg3, old3] = row(3);
    EXPECT_EQ(chat3, "777");
    EXPECT_EQ(tg3, 13);
    EXPECT_TRUE(old3);

    // The fake would still answer with the refusal, so this different message shows that the
    // stored link, not the API, stopped the second send.
    platform::Status again = sendTelegramMessageToUser(app_, 2, "report");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "telegram not connected for user 2");
    EXPECT_EQ(linkedUsers(), std::vector<int64_t>{3});
    app_.DB.reset();  // the pool must not outlive its database
  }
}

TEST_F(TelegramMessagesDbTest, PlainTextResendThatFindsTheChatGoneUnlinksIt) {
  link({1, "555", 11});
  // One-time replies are used up in order: the Markdown attempt gets the parse error, the plain
  // resend gets the 403. The unlinking must look at the last answer, not just the first.
  api_.replyOnce("sendMessage",
                 FakeTelegram::apiError(400, "Bad Request: can't parse entities: bad offset"));
  api_.replyOnce("sendMessage",
                 FakeTelegram::apiError(403, "Forbidden: bot was blocked by the user"));
  platform::Status sent = sendTelegramMessageToUser(app_, 1, "my_project");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Forbidden: bot was blocked by the user");
  EXPECT_FALSE(std::get<0>(row(1)).has_value());
}

TEST_F(TelegramMessagesDbTest, OtherRefusalsKeepTheLink) {
  link({1, "555", 11});
  // "chat not found" is a 400 as well, so the status alone cannot decide whether to unlink.
  api_.reply("sendMessage", FakeTelegram::apiError(400, "Bad Request: message is too long"));
  ASSERT_FALSE(sendTelegramMessageToUser(app_, 1, "x"));
  EXPECT_EQ(std::get<0>(row(1)), "555");
  // The old timestamp is still there, so the row was not rewritten with the same values either.
  EXPECT_TRUE(std::get<2>(row(1)));
}

TEST_F(TelegramMessagesDbTest, DatabaseFailureIsReturnedAsItIs) {
  // With the table gone, both the lookup and the listing fail in SQL; the database's text must
  // arrive without a prefix.
  ASSERT_TRUE(
      app_.DB->exec([](pqxx::nontransaction& tx) { tx.exec("DROP TABLE telegram_integrations"); }));
  platform::Status sent = sendTelegramMessageToUser(app_, 1, "x");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "relation \"telegram_integrations\" does not exist");
  auto ids = getAllUsersWithTelegram(app_);
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error().message, "relation \"telegram_integrations\" does not exist");
}

}  // namespace
}  // namespace zentrik::notify

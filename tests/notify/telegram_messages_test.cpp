/*
 * Checks the text conversion and the send path of sendTelegramMessageToChat, with no database
 * involved. A message is converted by toTelegramBold and sent as Markdown; if the API answers 400
 * because it cannot parse the entities, it is sent once more without a parse mode. The caller gets
 * the last answer, and a success log line is expected only when a send worked. Replies must be
 * queued on the fake before the send that should receive them.
 */
#include "notify/telegram_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "notify/telegram_bot.h"
#include "support/fake_telegram.h"
#include "support/log_capture.h"

namespace zentrik::notify {
namespace {

using testing::FakeTelegram;

constexpr const char* kParseFailure =
    "Bad Request: can't parse entities: Can't find end of the entity starting at byte offset 9";

// The app's bot talks to the given fake, which must outlive the sends. EXPECT is used because
// ASSERT cannot return from a function with a result; if creation fails, the app comes back
// without a bot.
core::App appWithBot(const FakeTelegram& api) {
  core::App app;
  auto bot = TelegramBot::create("42:token", api.baseUrl());
  EXPECT_TRUE(bot) << bot.error().message;
  if (bot) app.telegramBot = *bot;
  return app;
}

TEST(TelegramBoldTest, DoubleAsterisksBecomeSingle) {
  // A pair is converted only when the text between the marks is non-empty and holds no asterisk.
  // In "***x***" the inner "**x**" becomes "*x*" and the outer asterisks stay, which gives
  // "**x**".
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Done **Sport+5** and **Read-1.5** today", "Done *Sport+5* and *Read-1.5* today"},
      {"no marks at all", "no marks at all"},
      {"**Спорт+1**", "*Спорт+1*"},
      {"a * b ** c", "a * b ** c"},
      {"****", "****"},
      {"**a*b**", "**a*b**"},
      {"***x***", "**x**"},
      {"**line\nbreak**", "*line\nbreak*"},
  };
  for (const Case& c : cases) EXPECT_EQ(toTelegramBold(c.in), c.want) << c.in;
}

TEST(TelegramMessagesTest, WithoutBotNothingIsSentOrLogged) {
  testing::LogCapture log;
  // A default App holds no bot, so the call must fail before any network use.
  core::App app;
  platform::Status sent = sendTelegramMessageToChat(app, 5, "hello");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "telegram bot not initialized");
  EXPECT_TRUE(log.lines().empty());
}

TEST(TelegramMessagesTest, SendsBoldTextWithMarkdown) {
  FakeTelegram api;
  core::App app = appWithBot(api);
  testing::LogCapture log;
  ASSERT_TRUE(sendTelegramMessageToChat(app, -100500, "Итог: **Sport+5**, **Read-2**"));
  auto sends = api.requests("sendMessage");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].params["chat_id"], -100500);
  EXPECT_EQ(sends[0].params["text"], "Итог: *Sport+5*, *Read-2*");
  EXPECT_EQ(sends[0].params["parse_mode"], "Markdown");
  // Compares the whole log, so an extra line would fail as well.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Message sent to chat_id=-100500"});
}

TEST(TelegramMessagesTest, UnreadableMarkdownIsSentAgainAsPlainText) {
  FakeTelegram api;
  core::App app = appWithBot(api);
  // Only the first send is refused; the second falls back to the fake's normal success answer.
  api.replyOnce("sendMessage", FakeTelegram::apiError(400, kParseFailure));
  ASSERT_TRUE(sendTelegramMessageToChat(app, 9, "**my_project+1**"));
  auto sends = api.requests("sendMessage");
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].params["parse_mode"], "Markdown");
  // The resend carries the converted text, single asterisks included, not the caller's original.
  EXPECT_EQ(sends[1].params["text"], "*my_project+1*");
  EXPECT_FALSE(sends[1].params.contains("parse_mode"));
}

TEST(TelegramMessagesTest, OtherRefusalsAreReturnedUnchangedWithoutRetry) {
  struct Case {
    int code;
    const char* description;
  } cases[] = {
      {400, "Bad Request: message text is empty"},
      {429, "Too Many Requests: retry after 5"},
      // The same words under another status are not the Markdown refusal.
      {500, "Internal Server Error: can't parse entities"},
  };
  for (const Case& c : cases) {
    FakeTelegram api;
    core::App app = appWithBot(api);
    // A standing reply, so a mistaken retry would be refused too and the returned error would look
    // the same; the request count below is what catches it.
    api.reply("sendMessage", FakeTelegram::apiError(c.code, c.description));
    testing::LogCapture log;
    platform::Status sent = sendTelegramMessageToChat(app, 9, "text");
    ASSERT_FALSE(sent) << c.description;
    EXPECT_EQ(sent.error().message, c.description);
    EXPECT_EQ(api.requests("sendMessage").size(), 1u) << c.description;
    EXPECT_TRUE(log.lines().empty()) << c.description;
  }
}

TEST(TelegramMessagesTest, CallerGetsTheSecondAnswerWhenTheRetryFails) {
  FakeTelegram api;
  core::App app = appWithBot(api);
  // The first answer triggers the plain resend and the second is what the caller must see. The
  // count of two also rules out a third attempt.
  api.replyOnce("sendMessage", FakeTelegram::apiError(400, kParseFailure));
  api.replyOnce("sendMessage", FakeTelegram::apiError(400, "Bad Request: message is too long"));
  platform::Status sent = sendTelegramMessageToChat(app, 9, "_");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Bad Request: message is too long");
  EXPECT_EQ(api.requests("sendMessage").size(), 2u);
}

}  // namespace
}  // namespace zentrik::notify

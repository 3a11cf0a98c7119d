/*
 * Drives TelegramBot against FakeTelegram: a test scripts a reply per API method, points the bot
 * at the fake's base URL, then reads back the recorded requests. TelegramBot::create already sends
 * getMe, so a reply meant to affect creation must be set before it. Failures carry a message and
 * an error_code, and the tests pin the text, including that the token shows up there as <token>.
 */
#include "notify/telegram_bot.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_telegram.h"

namespace zentrik::notify {
namespace {

using testing::FakeReply;
using testing::FakeTelegram;

constexpr const char* kToken = "123456:AAH-secret_Token";

TEST(TelegramBotTest, CreateAsksForTheIdentity) {
  FakeTelegram api;
  api.setBotUsername("zentrik_bot");
  // The added slash checks that a base address ending in "/" does not produce "//bot..." in the
  // request path.
  auto bot = TelegramBot::create(kToken, api.baseUrl() + "/");
  ASSERT_TRUE(bot) << bot.error().message;
  // Counted before the explicit getMe below, so this request can only come from create.
  ASSERT_EQ(api.requests("getMe").size(), 1u);
  EXPECT_EQ(api.requests()[0].path, std::string("/bot") + kToken + "/getMe");
  EXPECT_EQ((*bot)->token(), kToken);

  auto name = (*bot)->getMe();
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_EQ(*name, "zentrik_bot");
}

TEST(TelegramBotTest, CreateFailsWithTheApiTextAndNeverTheToken) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::string want;  // the whole error text
    // The API's own code, or the HTTP status when the answer is not the API's; 0 when the call
    // succeeded but its result was unusable.
    int code;
  };
  FakeReply echoing;  // something at the base address that repeats the request path
  echoing.status = 502;
  echoing.content_type = "text/plain";
  // The body ends up in the error text, so the token has to be masked there too, not just in the
  // URL.
  echoing.body = std::string("no upstream for /bot") + kToken + "/getMe";
  Case cases[] = {
      {"unauthorized", FakeTelegram::apiError(401, "Unauthorized"), "Unauthorized", 401},
      {"not found", FakeTelegram::apiError(404, "Not Found"), "Not Found", 404},
      {"not the Bot API", echoing,
       "telegram API returned status 502: no upstream for /bot<token>/getMe", 502},
      {"ok without username", FakeTelegram::apiOk({{"id", 1}}),
       "telegram API getMe answer holds no username", 0},
  };
  for (const Case& c : cases) {
    FakeTelegram api;
    api.reply("getMe", c.reply);
    auto bot = TelegramBot::create(kToken, api.baseUrl());
    ASSERT_FALSE(bot) << c.name;
    EXPECT_EQ(bot.error().message, c.want) << c.name;
    EXPECT_EQ(bot.error().error_code, c.code) << c.name;
  }
}

TEST(TelegramBotTest, TransportErrorsHideTheToken) {
  // No listener on the port means the call fails before there is any HTTP answer.
  std::string base = "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort());
  auto bot = TelegramBot::create(kToken, base);
  ASSERT_FALSE(bot);
  const std::string& text = bot.error().message;
  EXPECT_EQ(text.find("secret_Token"), std::string::npos) << text;
  // rfind with position 0 is a "starts with" test; the system's own reason after the prefix is
  // left open.
  EXPECT_EQ(text.rfind("Post \"" + base + "/bot<token>/getMe\": ", 0), 0u) << text;
}

TEST(TelegramBotTest, SendMessageAndSetWebhookSendTheirParameters) {
  FakeTelegram api;
  auto bot = TelegramBot::create(kToken, api.baseUrl());
  ASSERT_TRUE(bot) << bot.error().message;
  // Too large for 32 bits, so a narrowed chat id would show up in the comparison below.
  const int64_t big_chat = -1001234567890123LL;

  ASSERT_TRUE((*bot)->sendMessage(big_chat, "Привет *bold*", "Markdown"));
  ASSERT_TRUE((*bot)->sendMessage(7, "plain", ""));
  ASSERT_TRUE((*bot)->setWebhook("https://zentrik.test/webhook/telegram", "s3cr3t"));

  auto sends = api.requests("sendMessage");
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sends[0].params["chat_id"], big_chat);
  EXPECT_EQ(sends[0].params["text"], "Привет *bold*");
  EXPECT_EQ(sends[0].params["parse_mode"], "Markdown");
  // An empty parse mode leaves the key out instead of sending an empty string.
  EXPECT_FALSE(sends[1].params.contains("parse_mode"));
  auto hooks = api.requests("setWebhook");
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(hooks[0].params["url"], "https://zentrik.test/webhook/telegram");
  EXPECT_EQ(hooks[0].params["secret_token"], "s3cr3t");

  api.reply("sendMessage", FakeTelegram::apiError(403, "Forbidden: bot was blocked by the user"));
  BotApiResult<void> refused = (*bot)->sendMessage(7, "x", "Markdown");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Forbidden: bot was blocked by the user");
  EXPECT_EQ(refused.error().error_code, 403);
}

}  // namespace
}  // namespace zentrik::notify

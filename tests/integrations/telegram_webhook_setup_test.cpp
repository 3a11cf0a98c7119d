/*
 * Checks how the webhook is registered with Telegram: which secret is chosen, what the setWebhook
 * request carries, and how failures are reported. A fake Bot API answers the requests and records
 * them, while a log capture shows what was written. Throughout, the bot token and the webhook
 * secret must stay out of the log, and error messages show placeholders in their place.
 */
#include "integrations/telegram_webhook_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "notify/telegram_bot.h"
#include "support/fake_telegram.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/scoped_setting.h"

namespace zentrik::integrations {
namespace {

using testing::FakeReply;
using testing::FakeTelegram;
using testing::ScopedEnv;
using testing::ScopedSetting;

constexpr const char* kToken = "777:webhook-Token";
constexpr const char* kHook = "https://zentrik.test/webhook/telegram";

core::App appWithBot(const FakeTelegram& api) {
  core::App app;
  // The environment is read here, so a test that overrides TELEGRAM_WEBHOOK_SECRET must do so
  // before calling this function.
  app.config = core::readConfig();
  app.jwtSecret = "signing-key";
  auto bot = notify::TelegramBot::create(kToken, api.baseUrl());
  // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
  // function that returns an App.
  EXPECT_TRUE(bot) << bot.error().message;
  if (bot) app.telegramBot = *bot;
  return app;
}

bool anyLineHas(const testing::LogCapture& log, const std::string& text) {
  return log.contains(text);
}

TEST(TelegramWebhookSecretTest, SettingWinsElseDerivedFromTheSigningKey) {
  core::App a, b;
  a.jwtSecret = "first";
  b.jwtSecret = "second";
  {
    ScopedSetting unset(a.config.telegram_webhook_secret, "");
    std::string derived = telegramWebhookSecret(a);
    // 64 lowercase hex digits also fit the characters and length that Telegram allows for
    // secret_token. The derived value has to be the same on each call, or incoming updates would
    // no longer match the registered secret.
    EXPECT_EQ(derived.size(), 64u);
    EXPECT_EQ(derived.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(derived, telegramWebhookSecret(a));
    EXPECT_NE(derived, telegramWebhookSecret(b));
  }
  ScopedSetting set(a.config.telegram_webhook_secret, "configured_Secret-1");
  EXPECT_EQ(telegramWebhookSecret(a), "configured_Secret-1");
}

TEST(SetupTelegramWebhookTest, RegistersUrlAndSecret) {
  ScopedEnv unset("TELEGRAM_WEBHOOK_SECRET", std::nullopt);
  FakeTelegram api;
  core::App app = appWithBot(api);
  testing::LogCapture log;
  platform::Status done = setupTelegramWebhook(app, kToken, kHook);
  ASSERT_TRUE(done) << done.error().message;

  auto calls = api.requests("setWebhook");
  // The checks below index calls[0], so an empty list must stop the test here.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].token, kToken);
  EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
  EXPECT_EQ(calls[0].params["url"], kHook);
  const std::string secret = telegramWebhookSecret(app);
  // The secret sent must equal the one telegramWebhookSecret gives for the same App, since
  // incoming updates are checked against it.
  EXPECT_EQ(calls[0].params["secret_token"], secret);
  EXPECT_TRUE(anyLineHas(log, kHook));
  EXPECT_TRUE(anyLineHas(log, "Telegram API response: status=200, body={\"ok\":true"));
  EXPECT_FALSE(anyLineHas(log, secret));
  EXPECT_FALSE(anyLineHas(log, kToken));
}

TEST(SetupTelegramWebhookTest, WithoutBotClientUsesTheBaseSetting) {
  FakeTelegram api;
  core::App app;
  // No telegramBot is set, so the address comes from the setting. Its trailing slash must not
  // spoil the request path.
  app.config.telegram_api_base_url = api.baseUrl() + "/";
  ASSERT_TRUE(setupTelegramWebhook(app, kToken, kHook));
  EXPECT_EQ(api.requests("setWebhook").size(), 1u);
}

TEST(SetupTelegramWebhookTest, RefusalsBecomeErrorsWithoutTheTokenOrTheSecret) {
  const std::string secret = "known_Webhook-secret";
  // With a configured secret the test knows its text in advance and can put it into a reply.
  ScopedEnv configured("TELEGRAM_WEBHOOK_SECRET", secret);
  FakeReply plain_500;
  plain_500.status = 500;
  plain_500.content_type = "text/plain";
  plain_500.body = "oops";
  FakeReply echoing;
  echoing.status = 404;
  echoing.content_type = "text/plain";
  // The reply quotes the request path, token included; the error must show <token> there.
  echoing.body = std::string("no route /bot") + kToken + "/setWebhook";
  FakeReply echoing_body;  // a proxy that quotes the request body it refused
  echoing_body.status = 400;
  echoing_body.content_type = "text/plain";
  echoing_body.body = "refused {\"secret_token\":\"" + secret + "\"}";
  FakeReply not_json;
  not_json.body = "<html>";
  FakeReply ok_false;
  ok_false.body =
      R"({"ok":false,"description":"Bad Request: bad webhook: HTTPS url must be provided"})";
  FakeReply ok_false_bare;
  ok_false_bare.body = R"({"ok":false})";
  struct Case {
    FakeReply reply;
    // The messages are compared in full. With a failing HTTP status the raw body is quoted, even
    // when it is JSON with a description; the description is picked out only for an ok:false reply
    // without such a status. If it is missing, the text ends after the colon.
    std::string want;
  } cases[] = {
      {plain_500, "telegram API returned status 500: oops"},
      {echoing, "telegram API returned status 404: no route /bot<token>/setWebhook"},
      {echoing_body, R"(telegram API returned status 400: refused {"secret_token":"<secret>"})"},
      {FakeTelegram::apiError(401, "Unauthorized"),
       R"(telegram API returned status 401: {"description":"Unauthorized","error_code":401,"ok":false})"},
      {ok_false,
       "telegram API returned error: Bad Request: bad webhook: HTTPS url must be provided"},
      {ok_false_bare, "telegram API returned error: "},
  };
  for (const Case& c : cases) {
    // A fresh fake and App for each case keep one prepared reply from reaching the next.
    FakeTelegram api;
    core::App app = appWithBot(api);
    api.reply("setWebhook", c.reply);
    testing::LogCapture log;
    platform::Status done = setupTelegramWebhook(app, kToken, kHook);
    ASSERT_FALSE(done) << c.want;
    EXPECT_EQ(done.error().message, c.want);
    EXPECT_FALSE(anyLineHas(log, kToken)) << c.want;
    EXPECT_FALSE(anyLineHas(log, secret)) << c.want;
  }

  FakeTelegram api;
  core::App app = appWithBot(api);
  api.reply("setWebhook", not_json);
  platform::Status done = setupTelegramWebhook(app, kToken, kHook);
  ASSERT_FALSE(done);
  // Only the start is compared, because the rest is the JSON parser's own wording.
  EXPECT_EQ(done.error().message.rfind("failed to decode response: ", 0), 0u)
      << done.error().message;
}

TEST(SetupTelegramWebhookTest, UnreachableApiIsLoggedAndReturnedWithoutTheToken) {
  // Nothing listens on this port, so the connection fails without any server answering.
  std::string base = "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort());
  core::App app;
  app.config.telegram_api_base_url = base;
  testing::LogCapture log;
  platform::Status done = setupTelegramWebhook(app, kToken, kHook);
  ASSERT_FALSE(done);
  // The reason after the colon comes from the system and may vary, so the check stops before it.
  // The URL is part of the message, with the token already replaced.
  const std::string prefix =
      "failed to send webhook setup request: Post \"" + base + "/bot<token>/setWebhook\": ";
  EXPECT_EQ(done.error().message.rfind(prefix, 0), 0u) << done.error().message;
  EXPECT_TRUE(anyLineHas(log, "ERROR: Failed to send webhook setup request: Post \"" + base +
                                  "/bot<token>/setWebhook\": "));
  EXPECT_FALSE(anyLineHas(log, kToken));
}

}  // namespace
}  // namespace zentrik::integrations

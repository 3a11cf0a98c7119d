/*
 * Works out the webhook secret and registers the webhook address with the Bot API in one blocking
 * POST. The secret is computed from the settings on each call and not kept, so unchanged settings
 * give the same value after a restart. The bot token is part of the request path, which is why
 * transport errors and answers are masked before they are logged or returned. Success takes both
 * status 200 and a true "ok" in the body.
 */
#include "integrations/telegram_webhook_setup.h"

#include <chrono>
#include <exception>
#include <string_view>

#include "notify/telegram_bot.h"
#include "platform/crypto/encoding.h"
#include "platform/crypto/hash.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/log.h"

namespace zentrik::integrations {
namespace {

using platform::Json;

constexpr std::chrono::seconds kSetupTimeout{10};
constexpr size_t kMaxAnswerBytes = 1024 * 1024;
// Changing the label changes the derived secret, and Telegram's calls are then refused until the
// webhook is registered again (start-up does that on every start).
constexpr std::string_view kWebhookSecretLabel = "zentrik telegram webhook secret v1";

}  // namespace

std::string telegramWebhookSecret(const core::App& app) {
  const std::string& configured = app.config.telegram_webhook_secret;
  if (!configured.empty()) return configured;
  // HMAC is one-way, so the value handed to Telegram does not reveal jwtSecret. A new jwtSecret
  // also changes this value, and the webhook must then be registered again.
  return platform::hexEncode(platform::hmacSha256(app.jwtSecret, kWebhookSecretLabel));
}

platform::Status setupTelegramWebhook(const core::App& app, const std::string& bot_token,
                                      const std::string& webhook_url) {
  platform::logf("Setting up Telegram webhook with URL: {}", webhook_url);

  const std::string secret = telegramWebhookSecret(app);
  std::string payload;
  // dump() throws when a string is not valid UTF-8, which a setting could contain; the caller gets
  // an error Status instead.
  try {
    payload = Json{{"url", webhook_url}, {"secret_token", secret}}.dump();
  } catch (const std::exception& e) {
    return platform::errorf("failed to marshal webhook payload: {}", e.what());
  }

  const std::string base = app.telegramBot
                               ? app.telegramBot->baseUrl()
                               : notify::telegramApiBaseUrl(app.config.telegram_api_base_url);
  platform::HttpRequest request;
  request.method = "POST";
  request.url = base + "/bot" + bot_token + "/setWebhook";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(payload);
  request.timeout = kSetupTimeout;
  request.max_response_bytes = kMaxAnswerBytes;

  platform::Result<platform::HttpResponse> answer = platform::httpRequest(request);
  if (!answer) {
    // A transport error may quote the URL, so it is masked once, ahead of both the log line and
    // the returned error.
    platform::Error masked = platform::maskSecret(std::move(answer).error(), bot_token);
    platform::logf("ERROR: Failed to send webhook setup request: {}", masked.message);
    return platform::wrap("failed to send webhook setup request: ", std::move(masked));
  }
  // A cut answer is refused before its status is looked at. Telegram may have registered the
  // webhook all the same.
  if (answer->truncated)
    return platform::errorf("failed to read response body: answer larger than {} bytes",
                            kMaxAnswerBytes);

  // Whatever answers at the base address might echo the request path, which holds the token, or
  // the request body, which holds the webhook secret.
  const std::string body =
      platform::maskSecret(platform::maskSecret(answer->body, bot_token), secret, "<secret>");
  platform::logf("Telegram API response: status={}, body={}", answer->status, body);

  if (answer->status != 200)
    return platform::errorf("telegram API returned status {}: {}", answer->status, body);

  // Parsing the masked copy keeps the description quoted in the last error masked too.
  platform::Result<platform::OrderedJson> decoded = platform::parseJsonObject(body);
  if (!decoded) return platform::wrap("failed to decode response: ", std::move(decoded).error());
  const platform::OrderedJson& reply = *decoded;
  auto ok = reply.find("ok");
  // Only the boolean true counts: {"ok": "true"} or a missing "ok" ends in the error below, with
  // an empty text if there is no description.
  if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) return {};
  auto description = reply.find("description");
  std::string text =
      description != reply.end() && description->is_string() ? description->get<std::string>() : "";
  return platform::errorf("telegram API returned error: {}", text);
}

}  // namespace zentrik::integrations

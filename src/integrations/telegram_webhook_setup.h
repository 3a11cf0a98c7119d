#pragma once

#include <string>

#include "core/app.h"
#include "platform/result.h"

namespace zentrik::integrations {

// The secret Telegram repeats in the header "X-Telegram-Bot-Api-Secret-Token" of every webhook
// call: the setting TELEGRAM_WEBHOOK_SECRET, or, when unset, a value derived from the
// token-signing secret (64 hex digits, characters the Bot API accepts). Never logged.
std::string telegramWebhookSecret(const core::App& app);

// Registers `webhook_url` (with the secret above) as the bot's webhook through the Bot API's
// setWebhook. The Bot API's base address is that of app.telegramBot, else the setting.
platform::Status setupTelegramWebhook(const core::App& app, const std::string& bot_token,
                                      const std::string& webhook_url);

}  // namespace zentrik::integrations

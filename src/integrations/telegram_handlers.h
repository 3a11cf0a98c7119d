#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "integrations/telegram_entities.h"
#include "integrations/telegram_store.h"
#include "journal/score_message.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/result.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::integrations {

// A bot message of a linked user: every bold score entity becomes a node and its span a
// placeholder; the entry is stored only with at least one node. Nothing is sent to Telegram.
// Errors: "error inserting data: ...".
platform::Result<journal::ProcessedEntry> processTelegramMessage(
    server::App& app, std::string_view full_text, const std::vector<TelegramEntity>& entities,
    int64_t user_id);

// The user's link record, created with a fresh start token when missing. Errors: "failed to get
// telegram integration: ...", "failed to generate start token: ...", "failed to create telegram
// integration: ...".
platform::Result<TelegramIntegration> getTelegramIntegrationForUser(server::App& app,
                                                                    int64_t user_id);

// GET /api/integrations/telegram (protected): the link state and the bot's deep link.
platform::http::Response getTelegramIntegrationHandler(server::App& app,
                                                       const platform::http::Request& req,
                                                       server::UserId user_id);
// POST /api/integrations/telegram (protected): retired; always 400.
platform::http::Response updateTelegramIntegrationHandler(server::App& app,
                                                          const platform::http::Request& req);
// POST /webhook/telegram (public, for the Bot API): "/start <token>" links the chat; other
// messages of a linked sender are read for score entities. Answers 200 with {"ok": ...} always;
// a call without the registered webhook secret is refused unread.
platform::http::Response telegramWebhookHandler(server::App& app,
                                                const platform::http::Request& req);

// What a webhook body larger than the route's cap is answered with.
platform::http::Response telegramWebhookTooLarge();
inline constexpr uint64_t kTelegramWebhookBodyLimit = 1024 * 1024;

}  // namespace zentrik::integrations

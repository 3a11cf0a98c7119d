#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "platform/result.h"

namespace zentrik::notify {

// Score tokens "**name+5**" are shown in Telegram bold: every "**...**" span without an asterisk
// inside becomes "*...*"; other asterisks stay.
std::string toTelegramBold(std::string_view text);

// Sends `text` (after toTelegramBold) with the parse mode "Markdown". A chat that blocked the bot
// or no longer exists is unlinked from every integration before the error is returned.
// Errors: "telegram bot not initialized", or the Bot API client's error unchanged.
platform::Status sendTelegramMessageToChat(core::App& app, int64_t chat_id,
                                           const std::string& text);

// Sends to the chat linked to the user. Errors: "telegram not connected for user <id>",
// "invalid chat_id format: ...", a database error, or those of sendTelegramMessageToChat.
platform::Status sendTelegramMessageToUser(core::App& app, int64_t user_id,
                                           const std::string& text);

// Users with a linked chat and Telegram account, in the database's order.
platform::Result<std::vector<int64_t>> getAllUsersWithTelegram(core::App& app);

}  // namespace zentrik::notify

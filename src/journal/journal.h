#pragma once

#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "journal/score_message.h"
#include "platform/result.h"

namespace zentrik::journal {

// Reads a score message and stores it (entry plus one node per token that read) when it holds at
// least one token; with `send_to_telegram` and a user, then echoes the trimmed text to the user's
// Telegram chat (best effort). A failed store fails with "error inserting data: ..." and sends
// nothing. Without a user the rows have no owner and only owner-less projects are used.
platform::Result<ProcessedEntry> processMessageInternal(core::App& app, std::string_view text,
                                                        bool send_to_telegram,
                                                        std::optional<int64_t> user_id);

// Reads a score message and stores it inside the caller's transaction, as processMessageInternal
// does with the echo on, but sends nothing: the caller echoes `raw` once its transaction has
// committed (sendMessageEcho).
platform::Result<ProcessedEntry> recordMessage(pqxx::dbtransaction& tx, std::string_view text,
                                               std::optional<int64_t> user_id);

// Sends a message's trimmed text to the user's Telegram chat; a failure is only logged.
void sendMessageEcho(core::App& app, int64_t user_id, const std::string& text);

// processMessageInternal with the echo on (the message routes).
platform::Result<ProcessedEntry> processMessage(core::App& app, std::string_view text,
                                                std::optional<int64_t> user_id);

// processMessageInternal with the echo off (the Todoist webhook).
platform::Result<ProcessedEntry> processMessageWithoutTelegram(core::App& app,
                                                               std::string_view text,
                                                               std::optional<int64_t> user_id);

// Stores one entry and its nodes in one transaction, creating the author's missing projects
// (random palette colour). Names and text are taken as given; `nodes` must not be empty and the
// placeholders must already be in `entry_text`. `created_date` is an RFC 3339 text. Used by the
// journal itself and by the Telegram bot's parser.
platform::Status insertMessageData(core::App& app, const std::string& entry_text,
                                   const std::string& created_date,
                                   const std::vector<ProcessedNode>& nodes,
                                   std::optional<int64_t> user_id);

// insertMessageData inside the caller's transaction.
platform::Status insertMessageData(pqxx::dbtransaction& tx, const std::string& entry_text,
                                   const std::string& created_date,
                                   const std::vector<ProcessedNode>& nodes,
                                   std::optional<int64_t> user_id);

}  // namespace zentrik::journal

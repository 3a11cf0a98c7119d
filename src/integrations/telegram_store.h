#pragma once

#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>

#include "platform/result.h"

namespace zentrik::integrations {

// A user's row of telegram_integrations; NULL columns stay empty.
struct TelegramIntegration {
  int64_t ID = 0;
  std::optional<int64_t> UserID;
  std::optional<int64_t> TelegramUserID;
  std::optional<std::string> ChatID;
  std::optional<std::string> StartToken;

  bool connected() const { return ChatID.has_value() && TelegramUserID.has_value(); }
};

platform::Result<std::optional<TelegramIntegration>> selectTelegramIntegration(
    pqxx::transaction_base& tx, int64_t user_id);

// Inserts the user's row with a start token; when a concurrent request inserted it first, that
// row is read back instead.
platform::Result<TelegramIntegration> insertTelegramIntegration(pqxx::transaction_base& tx,
                                                                int64_t user_id,
                                                                const std::string& start_token);

platform::Status storeStartToken(pqxx::transaction_base& tx, int64_t user_id,
                                 const std::string& start_token);

// The account whose row holds `start_token`, if any.
platform::Result<std::optional<int64_t>> findUserByStartToken(pqxx::transaction_base& tx,
                                                              const std::string& start_token);

// Links the user's rows to the sender and chat and uses up the start token.
platform::Status linkTelegramChat(pqxx::transaction_base& tx, int64_t user_id,
                                  int64_t telegram_user_id, int64_t chat_id);

// The account a sender is linked to. A Telegram account linked to several users is credited to
// the oldest link, so the choice does not change from one message to the next.
platform::Result<std::optional<int64_t>> findUserByTelegramUser(pqxx::transaction_base& tx,
                                                                int64_t telegram_user_id);

platform::Status updateChatID(pqxx::transaction_base& tx, int64_t user_id, int64_t chat_id);

}  // namespace zentrik::integrations

/*
 * Runs the SQL behind a user's Telegram link, on a transaction the caller opens, so the caller
 * decides which steps commit together. A row begins with a user and a start token. When a chat
 * presents the token, it is looked up, and linking writes sender and chat while clearing it. Later
 * messages reach the user through the stored sender id.
 */
#include "integrations/telegram_store.h"

#include <string>

#include "platform/db/select.h"
#include "platform/db/transaction.h"

namespace zentrik::integrations {
namespace {

constexpr const char* kSelectTelegramIntegration = R"sql(
  SELECT id, user_id, telegram_user_id, chat_id, start_token
  FROM telegram_integrations WHERE user_id = $1 LIMIT 1)sql";

// On a conflict DO NOTHING makes RETURNING yield no row, not the existing one;
// insertTelegramIntegration reads that empty result as "already there".
constexpr const char* kInsertTelegramIntegration = R"sql(
  INSERT INTO telegram_integrations (user_id, start_token) VALUES ($1, $2)
  ON CONFLICT (user_id) DO NOTHING
  RETURNING id, user_id, telegram_user_id, chat_id, start_token)sql";

constexpr const char* kStoreStartToken = R"sql(
  UPDATE telegram_integrations SET start_token = $2, updated_at = NOW() WHERE user_id = $1)sql";

constexpr const char* kFindUserByStartToken = R"sql(
  SELECT user_id FROM telegram_integrations
  WHERE start_token = $1 AND user_id IS NOT NULL LIMIT 1)sql";

// Clearing the token in the same UPDATE makes it single-use: a NULL start_token matches no lookup
// by token.
constexpr const char* kLinkTelegramChat = R"sql(
  UPDATE telegram_integrations
  SET telegram_user_id = $2, chat_id = $3, start_token = NULL, updated_at = NOW()
  WHERE user_id = $1)sql";

constexpr const char* kFindUserByTelegramUser = R"sql(
  SELECT user_id FROM telegram_integrations
  WHERE telegram_user_id = $1 AND user_id IS NOT NULL ORDER BY id LIMIT 1)sql";

constexpr const char* kUpdateChatID = R"sql(
  UPDATE telegram_integrations SET chat_id = $2, updated_at = NOW() WHERE user_id = $1)sql";

// Columns are read by name, so each statement feeding this must return all five. Only id is read
// as non-null; a NULL there throws.
TelegramIntegration readIntegration(const pqxx::row& r) {
  TelegramIntegration out;
  out.ID = r["id"].as<int64_t>();
  out.UserID = r["user_id"].get<int64_t>();
  out.TelegramUserID = r["telegram_user_id"].get<int64_t>();
  out.ChatID = r["chat_id"].get<std::string>();
  out.StartToken = r["start_token"].get<std::string>();
  return out;
}

}  // namespace

platform::Result<std::optional<TelegramIntegration>> selectTelegramIntegration(
    pqxx::transaction_base& tx, int64_t user_id) {
  return platform::db::guarded([&]() -> std::optional<TelegramIntegration> {
    pqxx::result rows = tx.exec_params(kSelectTelegramIntegration, user_id);
    if (rows.empty()) return std::nullopt;
    return readIntegration(rows[0]);
  });
}

platform::Result<TelegramIntegration> insertTelegramIntegration(pqxx::transaction_base& tx,
                                                                int64_t user_id,
                                                                const std::string& start_token) {
  return platform::db::guarded([&]() -> platform::Result<TelegramIntegration> {
    pqxx::result rows = tx.exec_params(kInsertTelegramIntegration, user_id, start_token);
    // The user already has a row, so it is read instead. The start_token passed in is then
    // dropped, and the returned row may hold another token or none.
    if (rows.empty()) rows = tx.exec_params(kSelectTelegramIntegration, user_id);
    if (rows.empty()) return platform::errorf("no row for user {} after insert", user_id);
    return readIntegration(rows[0]);
  });
}

// Overwrites the earlier token, so a deep link made with it stops matching. A user without a row
// still gives success, with nothing stored.
platform::Status storeStartToken(pqxx::transaction_base& tx, int64_t user_id,
                                 const std::string& start_token) {
  return platform::db::guarded([&]() { tx.exec_params(kStoreStartToken, user_id, start_token); });
}

platform::Result<std::optional<int64_t>> findUserByStartToken(pqxx::transaction_base& tx,
                                                              const std::string& start_token) {
  return platform::db::selectOptionalId(tx, kFindUserByStartToken, start_token);
}

platform::Status linkTelegramChat(pqxx::transaction_base& tx, int64_t user_id,
                                  int64_t telegram_user_id, int64_t chat_id) {
  return platform::db::guarded([&]() {
    // The chat id is bound as decimal text because ChatID is read back as a string: -42 becomes
    // "-42".
    tx.exec_params(kLinkTelegramChat, user_id, telegram_user_id, std::to_string(chat_id));
  });
}

platform::Result<std::optional<int64_t>> findUserByTelegramUser(pqxx::transaction_base& tx,
                                                                int64_t telegram_user_id) {
  return platform::db::selectOptionalId(tx, kFindUserByTelegramUser, telegram_user_id);
}

platform::Status updateChatID(pqxx::transaction_base& tx, int64_t user_id, int64_t chat_id) {
  return platform::db::guarded(
      [&]() { tx.exec_params(kUpdateChatID, user_id, std::to_string(chat_id)); });
}

}  // namespace zentrik::integrations

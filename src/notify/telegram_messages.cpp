/*
 * Delivers texts to Telegram chats and finds a user's chat in telegram_integrations.
 * sendTelegramMessageToUser reads the stored chat id and hands over to sendTelegramMessageToChat,
 * which converts the bold marks, sends, and tries once more as plain text if the formatting was
 * refused. When the final error says the chat is gone, its links are cleared, so later lookups no
 * longer find it. The database and the bot both come from App and may each be absent, which is
 * checked before use.
 */
#include "notify/telegram_messages.h"

#include <re2/re2.h>

#include <optional>
#include <utility>

#include "notify/telegram_bot.h"
#include "platform/db/pool.h"
#include "platform/db/prepared.h"
#include "platform/log.h"
#include "platform/numbers.h"

namespace zentrik::notify {
namespace {

using platform::Error;
using platform::Result;
using platform::Status;

// In this mode a single pair of asterisks means bold, hence toTelegramBold before sending.
constexpr const char* kParseMode = "Markdown";

// Every stored message looks for its echo's chat: prepared once per pooled connection.
const platform::db::PreparedStatement kSelectUserChatId{"notify_user_chat_id", R"sql(
  SELECT chat_id FROM telegram_integrations
  WHERE user_id = $1 AND chat_id IS NOT NULL
  LIMIT 1)sql"};

// Every user linked to the chat loses the link, not only the one being written to.
constexpr const char* kUnlinkChat = R"sql(
  UPDATE telegram_integrations
  SET telegram_user_id = NULL, chat_id = NULL, updated_at = NOW()
  WHERE chat_id = $1)sql";

// unlinkChat sets both columns to NULL, so an unlinked user drops out of this list.
constexpr const char* kSelectLinkedUsers = R"sql(
  SELECT user_id FROM telegram_integrations
  WHERE chat_id IS NOT NULL AND telegram_user_id IS NOT NULL)sql";

// The class excludes only asterisks, so a bold span may run across a line break.
const RE2& boldPattern() {
  static const RE2 re(R"(\*\*([^*]+)\*\*)");
  return re;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The answer to a text whose Markdown Telegram cannot read (a lone "_" in a project name, say).
bool isMarkdownRefusal(const BotApiError& e) {
  return e.error_code == 400 && contains(e.message, "can't parse entities");
}

// Judged by the wording of the error, not its code; "Forbidden: bot was blocked by the user"
// matches the first test.
bool meansChatGone(const BotApiError& e) {
  return contains(e.message, "blocked") || contains(e.message, "chat not found");
}

void unlinkChat(core::App& app, int64_t chat_id) {
  if (!app.DB) return;
  // Best effort: the caller gets the send error whatever happens here.
  (void)app.DB->exec(
      [&](pqxx::nontransaction& tx) { tx.exec_params(kUnlinkChat, std::to_string(chat_id)); });
}

Error chatIdFormatError(const std::string& text) {
  return platform::errorOfKind(platform::ErrorKind::kInternal, platform::intParseErrorText(text));
}

}  // namespace

std::string toTelegramBold(std::string_view text) {
  std::string out(text);
  // "**name+5**" becomes "*name+5*", while "**a*b**" has an asterisk inside and stays unchanged.
  RE2::GlobalReplace(&out, boldPattern(), R"(*\1*)");
  return out;
}

Status sendTelegramMessageToChat(core::App& app, int64_t chat_id, const std::string& text) {
  if (!app.telegramBot) return platform::errorf("telegram bot not initialized");

  // Both attempts send this converted text, so a plain resend of "**name+5**" shows "*name+5*".
  const std::string message = toTelegramBold(text);
  BotApiResult<void> sent = app.telegramBot->sendMessage(chat_id, message, kParseMode);
  // Other failures are not retried. The second result replaces the first, so the checks below
  // judge the last attempt.
  if (!sent && isMarkdownRefusal(sent.error())) {
    // Sent again as plain text so the message is not lost; asterisks then show as typed.
    sent = app.telegramBot->sendMessage(chat_id, message, "");
  }
  if (sent) {
    platform::logf("Message sent to chat_id={}", chat_id);
    return {};
  }
  if (meansChatGone(sent.error())) {
    unlinkChat(app, chat_id);
    platform::logf("User blocked bot, cleared integration for chat_id={}", chat_id);
  }
  // The text is passed as an argument, so braces in it are not read as format fields.
  return platform::errorf("{}", sent.error().message);
}

Status sendTelegramMessageToUser(core::App& app, int64_t user_id, const std::string& text) {
  if (!app.DB) return platform::errorf("telegram not connected for user {}", user_id);
  Result<std::optional<std::string>> stored =
      app.DB->exec([&](pqxx::nontransaction& tx) -> Result<std::optional<std::string>> {
        pqxx::result rows = platform::db::execPrepared(tx, kSelectUserChatId, user_id);
        // An empty optional means no linked chat, which keeps that case apart from a database
        // error.
        if (rows.empty() || rows[0][0].is_null()) return std::optional<std::string>();
        return std::optional<std::string>(rows[0][0].as<std::string>());
      });
  if (!stored) return std::move(stored).error();
  if (!stored->has_value() || (*stored)->empty())
    return platform::errorf("telegram not connected for user {}", user_id);

  std::optional<int64_t> chat_id = platform::parseInt64(**stored);
  // A stored id that does not parse fails here, before anything is sent.
  if (!chat_id) return platform::wrap("invalid chat_id format: ", chatIdFormatError(**stored));
  return sendTelegramMessageToChat(app, *chat_id, text);
}

Result<std::vector<int64_t>> getAllUsersWithTelegram(core::App& app) {
  if (!app.DB) return platform::errorf("database not configured");
  return app.DB->exec([&](pqxx::nontransaction& tx) -> Result<std::vector<int64_t>> {
    std::vector<int64_t> ids;
    for (const pqxx::row& row : tx.exec(kSelectLinkedUsers)) {
      // as<int64_t>() throws on NULL, so such a row is passed over and does not fail the whole
      // list.
      if (row[0].is_null()) continue;
      ids.push_back(row[0].as<int64_t>());
    }
    return ids;
  });
}

}  // namespace zentrik::notify

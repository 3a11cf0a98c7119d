/*
 * Receives Telegram webhook updates and serves the user's Telegram integration settings. An update
 * passes the secret check and the decoder, then goes either to the start command, which links a
 * chat to the owner of a token, or to the ordinary path, which finds the linked user and journals
 * the message. The settings handler hands out that token in a deep link, so the two halves meet in
 * the integration row. Both message paths dereference from_id and depend on telegramWebhookHandler
 * having checked it. Webhook answers have status 200 even on failure, with the outcome in the
 * body.
 */
#include "integrations/telegram_handlers.h"

#include <optional>
#include <string>
#include <utility>

#include "integrations/telegram_webhook_setup.h"
#include "journal/journal.h"
#include "notify/telegram_messages.h"
#include "platform/crypto/hash.h"
#include "platform/db/pool.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/text/url.h"
#include "platform/text/whitespace.h"
#include "platform/time.h"
#include "server/config.h"
#include "server/reply.h"
#include "server/tokens.h"

namespace zentrik::integrations {
namespace {

using platform::Json;
using platform::OrderedJson;
using platform::http::Request;
using platform::http::Response;

constexpr const char* kSecretHeader = "X-Telegram-Bot-Api-Secret-Token";
constexpr std::string_view kStartCommand = "/start";

constexpr const char* kGreetingText =
    "Привет! Для подключения используйте ссылку из приложения Zentrik.";
constexpr const char* kInvalidTokenText =
    "❌ Неверный токен. Попробуйте получить новую ссылку в приложении.";
constexpr const char* kWelcomeText =
    "✅ Telegram успешно подключен к Zentrik!\n\nТеперь вы будете получать уведомления и отчеты.";

// Telegram delivers an update again when the answer is not a 2xx, so problems are told in the body
// and the status stays 200.
Response webhookAnswer(const Json& body) { return server::jsonWithCORS(200, body); }

// Digests of equal length are compared, so the time taken tells nothing about the secret.
bool hasWebhookSecret(const server::App& app, const Request& req) {
  std::string_view given = req.header(kSecretHeader);
  // An empty value is refused before any digest is made.
  if (given.empty()) return false;
  return platform::constantTimeEquals(platform::sha256(given),
                                      platform::sha256(telegramWebhookSecret(app)));
}

// The parts of a message the handlers need. A missing chat leaves chat_id at 0, but a missing
// sender leaves from_id empty, because the webhook handler must tell "no sender" from an id.
struct TelegramMessage {
  std::string text;
  std::vector<TelegramEntity> entities;
  int64_t chat_id = 0;
  std::optional<int64_t> from_id;
};

// Gives 0 when the named object is absent and an error when it does not read, so a caller that
// must notice absence cannot use this.
platform::Result<int64_t> idOf(const OrderedJson& parent, std::string_view name) {
  platform::Result<const OrderedJson*> object = platform::getObject(parent, name);
  if (!object) return std::move(object).error();
  if (*object == nullptr) return int64_t{0};
  return platform::getInt64(**object, "id");
}

// Has three outcomes: an error for a message that does not read, an empty optional when the update
// has no such field, and otherwise the message. One bad field fails the whole message.
platform::Result<std::optional<TelegramMessage>> readMessage(const OrderedJson& update,
                                                             std::string_view name) {
  platform::Result<const OrderedJson*> object = platform::getObject(update, name);
  if (!object) return std::move(object).error();
  if (*object == nullptr) return std::optional<TelegramMessage>();
  const OrderedJson& m = **object;

  TelegramMessage out;
  platform::Result<std::string> text = platform::getString(m, "text");
  if (!text) return std::move(text).error();
  out.text = std::move(*text);

  platform::Result<const OrderedJson*> entities = platform::getArray(m, "entities");
  if (!entities) return std::move(entities).error();
  if (*entities != nullptr) {
    for (const OrderedJson& e : **entities) {
      if (e.is_null()) {
        // A null element becomes an entity with an empty type, which parseTelegramEntities passes
        // over because it takes only "bold".
        out.entities.emplace_back();
        continue;
      }
      if (!e.is_object()) return platform::errorf("json: cannot unmarshal entity into object");
      TelegramEntity entity;
      platform::Result<std::string> type = platform::getString(e, "type");
      if (!type) return std::move(type).error();
      platform::Result<int64_t> offset = platform::getInt64(e, "offset");
      if (!offset) return std::move(offset).error();
      platform::Result<int64_t> length = platform::getInt64(e, "length");
      if (!length) return std::move(length).error();
      out.entities.push_back({std::move(*type), *offset, *length});
    }
  }

  platform::Result<int64_t> chat = idOf(m, "chat");
  if (!chat) return std::move(chat).error();
  out.chat_id = *chat;

  // Read here and not through idOf, whose 0 for an absent object would look like a sender.
  platform::Result<const OrderedJson*> from = platform::getObject(m, "from");
  if (!from) return std::move(from).error();
  if (*from != nullptr) {
    platform::Result<int64_t> from_id = platform::getInt64(**from, "id");
    if (!from_id) return std::move(from_id).error();
    out.from_id = *from_id;
  }
  return std::optional<TelegramMessage>(std::move(out));
}

// The message of an update, or its edited message when it has none (both are decoded, as a
// decoder of the whole update would).
platform::Result<std::optional<TelegramMessage>> readUpdate(std::string_view body) {
  platform::Result<OrderedJson> update = platform::parseJsonObject(body);
  if (!update) return std::move(update).error();
  // The value is not used further; reading it makes an update with a malformed update_id fail to
  // decode.
  platform::Result<int64_t> update_id = platform::getInt64(*update, "update_id");
  if (!update_id) return std::move(update_id).error();
  platform::Result<std::optional<TelegramMessage>> message = readMessage(*update, "message");
  if (!message) return message;
  platform::Result<std::optional<TelegramMessage>> edited = readMessage(*update, "edited_message");
  if (!edited) return edited;
  // With neither message present this returns the empty optional of edited, which the webhook
  // handler acknowledges without doing anything.
  return *message ? std::move(message) : std::move(edited);
}

// Links the chat to the user whose start token follows the command. The caller must have checked
// from_id. Whatever happens, the webhook answer is ok; the sender learns the outcome from a chat
// message, except when storing the link fails, which is only logged.
Response handleStartCommand(server::App& app, const TelegramMessage& message) {
  const Json ok = {{"ok", true}};
  std::vector<std::string_view> words = platform::text::splitUnicodeFields(message.text);
  // "/start abc def" gives the token "abc" and the rest is ignored; "/start" alone, or
  // "/startabc", is a single word and gets the greeting.
  if (words.size() < 2) {
    (void)notify::sendTelegramMessageToChat(app, message.chat_id, kGreetingText);
    return webhookAnswer(ok);
  }
  const std::string token(words[1]);
  std::optional<int64_t> user_id;
  // Text that fails this check never reaches the query; user_id stays empty and the sender gets
  // the same reply as for an unknown token.
  if (platform::db::checkStorableText(token)) {
    // The outer Result tells of a database failure, the inner optional of no match. Both leave
    // user_id empty.
    platform::Result<std::optional<int64_t>> found =
        app.DB->exec([&](pqxx::nontransaction& tx) { return findUserByStartToken(tx, token); });
    if (found) user_id = *found;
  }
  if (!user_id) {
    platform::logf("Invalid start_token received");
    (void)notify::sendTelegramMessageToChat(app, message.chat_id, kInvalidTokenText);
    return webhookAnswer(ok);
  }

  platform::Status linked = app.DB->exec([&](pqxx::nontransaction& tx) {
    return linkTelegramChat(tx, *user_id, *message.from_id, message.chat_id);
  });
  if (!linked) {
    platform::logf("Error updating telegram integration: {}", linked.error().message);
    return webhookAnswer(ok);
  }
  platform::logf("Telegram connected for user_id={}", *user_id);
  // Sent only once the link is stored, so the welcome never announces a link that failed. If
  // sending fails, the link stays.
  platform::Status sent = notify::sendTelegramMessageToChat(app, message.chat_id, kWelcomeText);
  if (!sent) platform::logf("Error sending welcome message: {}", sent.error().message);
  return webhookAnswer(ok);
}

// Finds the user linked to the sender, moves the link to this chat and journals the text. An
// unknown sender or a failed lookup is logged and acknowledged, with no reply to the chat.
Response handleOrdinaryMessage(server::App& app, const TelegramMessage& message) {
  const Json ok = {{"ok", true}};
  platform::Result<std::optional<int64_t>> found = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return findUserByTelegramUser(tx, *message.from_id); });
  if (!found) {
    platform::logf("Error finding user: {}", found.error().message);
    return webhookAnswer(ok);
  }
  if (!*found) {
    platform::logf("User not found for telegram_user_id={}", *message.from_id);
    return webhookAnswer(ok);
  }
  const int64_t user_id = **found;
  // The link follows the chat the user last wrote from.
  (void)app.DB->exec(
      [&](pqxx::nontransaction& tx) { return updateChatID(tx, user_id, message.chat_id); });
  // Checked after the chat update, so a message without text still moves the link but is not
  // journaled.
  if (message.text.empty()) return webhookAnswer(ok);

  platform::Result<journal::ProcessedEntry> entry =
      processTelegramMessage(app, message.text, message.entities, user_id);
  // The "result" key is present whether or not processing worked: the entry on success, null on
  // failure. "ok" stays true in both cases, as the update itself was received.
  OrderedJson body = OrderedJson::object();
  body["ok"] = true;
  if (entry) {
    body["result"] = journal::toJson(*entry);
  } else {
    platform::logf("Error processing message: {}", entry.error().message);
    body["result"] = nullptr;
  }
  return server::jsonWithCORS(200, body);
}

}  // namespace

// Turns a message into a journal entry and stores it if it holds at least one score. raw and
// markdown keep the trimmed original, while text gets the placeholders.
platform::Result<journal::ProcessedEntry> processTelegramMessage(
    server::App& app, std::string_view full_text, const std::vector<TelegramEntity>& entities,
    int64_t user_id) {
  journal::ProcessedEntry entry;
  entry.raw = std::string(platform::text::trimSpace(full_text));
  entry.markdown = entry.raw;

  // The untrimmed text must go in, since entity offsets count from its start. For two spaces and a
  // bold "run+5", the span is 2 to 7; in the trimmed five-byte text it would lie outside and the
  // score would be lost.
  journal::ParsedScoreMessage parsed = parseTelegramEntities(full_text, entities);
  // An amount that could not be read costs only its own score; the other nodes are still stored.
  for (const std::string& err : parsed.score_errors) platform::logf("Error parsing score: {}", err);
  // Taken once, so the stored row and the returned entry carry the same time.
  entry.createdDate =
      platform::formatRFC3339Seconds(platform::now(), server::zoneOrUtc(server::ZoneWarning::kLog));
  entry.nodes = std::move(parsed.nodes);

  // A message without scores counts as success: nothing is written, and the caller gets an entry
  // with no nodes and its text equal to raw.
  if (entry.nodes.empty()) {
    platform::logf("No nodes found in Telegram message, message will not be saved to database");
    entry.text = entry.raw;
    return entry;
  }
  // For "walk run+5 done" with "run+5" in bold, the text is "walk ${0} done" and node 0 holds
  // "run" and 5. The number in a placeholder is the node's index, so the order of nodes must not
  // change before the insert.
  entry.text = std::move(parsed.entry_text);
  platform::Status stored =
      journal::insertMessageData(app, entry.text, entry.createdDate, entry.nodes, user_id);
  if (!stored) {
    platform::logf("Error inserting message data: {}", stored.error().message);
    return platform::wrap("error inserting data: ", std::move(stored).error());
  }
  return entry;
}

// Returns the user's integration and creates it on the first request, so a plain read may write a
// row. The new row gets its start token at once and can be offered as a deep link straight away.
platform::Result<TelegramIntegration> getTelegramIntegrationForUser(server::App& app,
                                                                    int64_t user_id) {
  platform::Result<std::optional<TelegramIntegration>> found = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return selectTelegramIntegration(tx, user_id); });
  if (!found)
    return platform::wrap("failed to get telegram integration: ", std::move(found).error());
  if (*found) return std::move(**found);

  platform::Result<std::string> token = server::generateWebhookToken();
  if (!token) return platform::wrap("failed to generate start token: ", std::move(token).error());
  platform::Result<TelegramIntegration> created = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return insertTelegramIntegration(tx, user_id, *token); });
  if (!created) {
    return platform::wrap("failed to create telegram integration: ", std::move(created).error());
  }
  return created;
}

// Reports the integration as JSON and, when the row has no start token, makes a new one first.
Response getTelegramIntegrationHandler(server::App& app, const Request& req,
                                       server::UserId user_id) {
  platform::Result<TelegramIntegration> integration = getTelegramIntegrationForUser(app, *user_id);
  if (!integration) {
    return server::sendErrorWithCORS(
        "Failed to get telegram integration: " + integration.error().message, 500);
  }
  // A used token is replaced on the next look, so the deep link can link another chat.
  if (!integration->StartToken || integration->StartToken->empty()) {
    platform::Result<std::string> token = server::generateWebhookToken();
    // If no token can be made, the request still succeeds and the deep link stays empty.
    if (token) {
      (void)app.DB->exec(
          [&](pqxx::nontransaction& tx) { return storeStartToken(tx, *user_id, *token); });
      integration->StartToken = *token;
    }
  }

  std::string deep_link;
  if (!app.telegramBotUsername.empty() && integration->StartToken &&
      !integration->StartToken->empty()) {
    // Opening this link and pressing start makes Telegram send "/start" followed by the token,
    // which is the form handleStartCommand splits. The name is escaped as a path segment and the
    // token as a query value.
    deep_link = "https://t.me/" + platform::text::pathEscape(app.telegramBotUsername) +
                "?start=" + platform::text::queryEscape(*integration->StartToken);
  }

  OrderedJson body = OrderedJson::object();
  body["id"] = integration->ID;
  // The key stays in the body with null while no Telegram user is recorded.
  body["telegram_user_id"] = integration->TelegramUserID ? OrderedJson(*integration->TelegramUserID)
                                                         : OrderedJson(nullptr);
  body["is_connected"] = integration->connected();
  body["deep_link"] = deep_link;
  return server::jsonWithCORS(200, body);
}

// Refuses each call with 400 and looks at neither the app nor the request.
Response updateTelegramIntegrationHandler(server::App&, const Request& req) {
  return server::sendErrorWithCORS(
      "Bot token is now configured via TELEGRAM_BOT_TOKEN environment variable", 400);
}

Response telegramWebhookHandler(server::App& app, const Request& req) {
  // Comes before decoding and logging, so a request without the secret has no effect beyond this
  // answer.
  if (!hasWebhookSecret(app, req)) return webhookAnswer(Json{{"ok", false}});

  platform::Result<std::optional<TelegramMessage>> message = readUpdate(req.body());
  if (!message) {
    platform::logf("Error decoding Telegram webhook: {}", message.error().message);
    return webhookAnswer(Json{{"ok", false}, {"error", "Invalid request body"}});
  }
  // Updates with neither a message nor an edited message are acknowledged, so Telegram does not
  // send them again.
  if (!*message) return webhookAnswer(Json{{"ok", true}});
  const TelegramMessage& m = **message;
  // Both handlers below dereference from_id without a check of their own, so this return has to
  // stay ahead of them.
  if (!m.from_id) {
    platform::logf("Telegram webhook: message without From field");
    return webhookAnswer(Json{{"ok", true}});
  }

  // Only the prefix is compared: "/start", "/start abc" and "/start@bot abc" all count, but a
  // leading space makes the text an ordinary message.
  const bool is_start = m.text.size() >= kStartCommand.size() &&
                        std::string_view(m.text).substr(0, kStartCommand.size()) == kStartCommand;
  // A start token is a credential until used: it never reaches the log.
  platform::logf("Telegram webhook: telegram_user_id={}, chat_id={}, text={}", *m.from_id,
                 m.chat_id, is_start ? std::string(kStartCommand) : m.text);
  if (is_start) return handleStartCommand(app, m);
  return handleOrdinaryMessage(app, m);
}

// Gives the same answer as a body that does not decode, again with status 200 so that the update
// is not delivered anew.
Response telegramWebhookTooLarge() {
  return server::jsonWithCORS(200, Json{{"ok", false}, {"error", "Invalid request body"}});
}

}  // namespace zentrik::integrations

/*
 * Answers the HTTP requests that post, edit and delete journal entries. Posting accepts a known
 * user or the shared webhook secret and hands the text to processMessage. Editing and deleting
 * first read the entry's owner, then compare it with the caller and only then write, passing the
 * user id along to the store. Editing parses the text itself and sends no echo.
 */
#include "journal/message_handlers.h"

#include <optional>
#include <string>

#include "journal/journal.h"
#include "journal/message_store.h"
#include "journal/score_message.h"
#include "platform/crypto/hash.h"
#include "platform/db/transaction.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/numbers.h"
#include "server/reply.h"

namespace zentrik::journal {
namespace {

using platform::OrderedJson;
using platform::http::Request;
using platform::http::Response;

constexpr const char* kWebhookSecretHeader = "X-Webhook-Secret";

// The public message route writes without an owner, so it is open only to callers holding the
// shared secret. Digests of equal length are compared so that the time taken tells nothing about
// the secret, its length included.
bool hasWebhookSecret(const server::App& app, const Request& req) {
  const std::string& secret = app.config.message_webhook_secret;
  // An unset secret refuses callers instead of matching an empty header.
  if (secret.empty()) return false;
  std::string_view given = req.header(kWebhookSecretHeader);
  if (given.empty()) return false;
  return platform::constantTimeEquals(platform::sha256(given), platform::sha256(secret));
}

// A non-empty string under `key` of a JSON object, matched exactly.
std::optional<std::string> nonEmptyString(const OrderedJson& object, const char* key) {
  // The value under "body" may be a string, an array or null, which counts as having no text here.
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

Response messagePostHandler(server::App& app, const Request& req) {
  std::optional<int64_t> user_id = server::getUserIDFromContext(req);
  // Decided before the body is parsed, so an unauthorized caller gets 401 even for malformed JSON.
  // A known user needs no secret.
  if (!user_id && !hasWebhookSecret(app, req))
    return server::sendErrorWithCORS("Unauthorized", 401);

  platform::Result<OrderedJson> body = platform::parseJsonObject(req.body());
  if (!body) {
    platform::logf("Error decoding message post request: {}", body.error().message);
    return server::sendErrorWithCORS("Invalid request body", 400);
  }
  std::optional<std::string> message;
  if (auto inner = body->find("body"); inner != body->end())
    message = nonEmptyString(*inner, "text");
  // The nested text wins, and the top-level one is the fallback when the nested one is missing,
  // empty or not a string. For example, {"body": {"text": ""}, "text": "a"} gives "a".
  if (!message) message = nonEmptyString(*body, "text");
  if (!message) return server::sendErrorWithCORS("Missing 'text' field in body", 400);

  // With the webhook secret alone user_id is empty, so the entry is stored without an owner and no
  // echo is sent.
  platform::Result<ProcessedEntry> entry = processMessage(app, *message, user_id);
  if (!entry) {
    platform::logf("Error processing message: {}", entry.error().message);
    return server::sendErrorWithCORS(entry.error().message, 500);
  }
  return server::jsonWithCORS(200, toJson(*entry));
}

Response updateEntryHandler(server::App& app, const Request& req, server::UserId user_id) {
  std::optional<int64_t> entry_id = platform::parseInt64(req.pathVar("id"));
  if (!entry_id) return server::sendErrorWithCORS("Invalid entry ID", 400);

  platform::Result<OrderedJson> body = platform::parseJsonObject(req.body());
  if (!body) return server::sendErrorWithCORS("Invalid request body", 400);
  platform::Result<std::string> text = platform::getString(*body, "text");
  if (!text) return server::sendErrorWithCORS("Invalid request body", 400);
  if (text->empty()) return server::sendErrorWithCORS("Missing 'text' field", 400);

  // This read finishes before the write transaction begins. It also fetches the created_date that
  // the replacement needs.
  platform::Result<std::optional<EntryOwner>> owner =
      app.DB->exec([&](pqxx::nontransaction& tx) { return readEntryOwner(tx, *entry_id); });
  if (!owner) return server::sendErrorWithCORS(owner.error().message, 500);
  // An entry stored without an author belongs to nobody who could edit it.
  if (!owner->has_value() || !(*owner)->user_id) {
    return server::sendErrorWithCORS("Entry not found", 404);
  }
  // Both sides are dereferenced to compare the plain ids; the check above guarantees that the
  // owner's id is present.
  if (*(*owner)->user_id != *user_id) return server::sendErrorWithCORS("Forbidden", 403);

  // Text without nodes is not turned away: replaceEntryContent then receives an empty list,
  // whereas posting such text stores nothing.
  ParsedScoreMessage parsed = parseScoreMessage(*text);
  platform::Status replaced = platform::db::inTransaction(*app.DB, "", "", [&](pqxx::work& tx) {
    // The entry's existing date is passed on rather than the current time.
    return replaceEntryContent(tx, *entry_id, *user_id, parsed.entry_text, parsed.nodes,
                               (*owner)->created_date);
  });
  if (!replaced) return server::sendErrorWithCORS(replaced.error().message, 500);
  return server::messageWithCORS(200, "Entry updated successfully");
}

Response deleteEntryHandler(server::App& app, const Request& req, server::UserId user_id) {
  std::optional<int64_t> entry_id = platform::parseInt64(req.pathVar("id"));
  if (!entry_id) return server::sendErrorWithCORS("Invalid entry ID", 400);

  platform::Result<std::optional<EntryOwner>> owner =
      app.DB->exec([&](pqxx::nontransaction& tx) { return readEntryOwner(tx, *entry_id); });
  if (!owner) {
    platform::logf("Error checking entry ownership: {}", owner.error().message);
    return server::sendErrorWithCORS(owner.error().message, 500);
  }
  // The outer optional is empty when no entry was found, the inner one when the entry has no
  // author. Both get the same 404 and must be ruled out before the comparison below.
  if (!owner->has_value() || !(*owner)->user_id) {
    return server::sendErrorWithCORS("Entry not found", 404);
  }
  if (*(*owner)->user_id != *user_id) return server::sendErrorWithCORS("Forbidden", 403);

  platform::Result<int64_t> deleted =
      app.DB->exec([&](pqxx::nontransaction& tx) { return deleteEntry(tx, *entry_id, *user_id); });
  if (!deleted) {
    platform::logf("Error deleting entry: {}", deleted.error().message);
    return server::sendErrorWithCORS(deleted.error().message, 500);
  }
  // The ownership check and the delete are separate calls, so another request may have removed the
  // entry in between. Zero deleted rows is therefore answered like an entry that was never found.
  if (*deleted == 0) return server::sendErrorWithCORS("Entry not found", 404);
  return server::messageWithCORS(200, "Entry deleted successfully");
}

}  // namespace zentrik::journal

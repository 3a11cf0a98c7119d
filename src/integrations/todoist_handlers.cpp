#include "integrations/todoist_handlers.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "integrations/oauth.h"
#include "integrations/todoist_client.h"
#include "integrations/todoist_store.h"
#include "integrations/token_cipher.h"
#include "journal/journal.h"
#include "notify/telegram_messages.h"
#include "platform/crypto/encoding.h"
#include "platform/crypto/hash.h"
#include "platform/db/pool.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/numbers.h"
#include "platform/text/whitespace.h"
#include "server/reply.h"

namespace zentrik::integrations {
namespace {

using platform::Json;
using platform::OrderedJson;
using platform::http::Request;
using platform::http::Response;

constexpr const char* kSignatureHeader = "X-Todoist-Hmac-SHA256";
constexpr const char* kSharedSecretHeader = "X-Todoist-Webhook-Secret";
constexpr std::string_view kCompletedEvent = "item:completed";

Response answer(const Json& body) { return server::jsonWithCORS(200, body); }

Response failure(std::string_view error, std::string_view message) {
  return answer(
      Json{{"ok", false}, {"error", std::string(error)}, {"message", std::string(message)}});
}

// Todoist signs the raw body with the app's client secret; senders that cannot sign send the
// secret itself. Digests of equal length are compared, so the time taken tells nothing about
// either value.
bool senderVerified(const server::App& app, const Request& req) {
  const std::string& secret = app.config.todoist_webhook_secret;
  // An unset secret refuses every call. Going on would compare against an HMAC under an empty key,
  // which anyone can compute.
  if (secret.empty()) return false;
  std::string_view signature = req.header(kSignatureHeader);
  // If the signature header is present it decides alone; a wrong signature is not rescued by a
  // correct shared secret header.
  if (!signature.empty()) {
    // The HMAC covers the raw bytes as received. JSON parsed and written out again may differ in
    // spacing or escapes and would no longer match. The 32-byte digest becomes 44 base64
    // characters.
    const std::string expected = platform::base64Encode(platform::hmacSha256(secret, req.body()));
    return platform::constantTimeEquals(platform::sha256(signature), platform::sha256(expected));
  }
  std::string_view given = req.header(kSharedSecretHeader);
  if (given.empty()) return false;
  return platform::constantTimeEquals(platform::sha256(given), platform::sha256(secret));
}

std::string keyList(const OrderedJson& object) {
  std::string out = "[";
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (out.size() > 1) out += ' ';
    out += it.key();
  }
  return out + "]";
}

// The kind and text of a JSON value as the trace lines name them.
std::string kindOf(const OrderedJson* v) {
  // A missing member and a JSON null look alike in the trace.
  if (v == nullptr || v->is_null()) return "<nil>";
  if (v->is_boolean()) return "bool";
  // Integers get this name as well, so the trace does not tell 5 from 5.0.
  if (v->is_number()) return "float64";
  if (v->is_string()) return "string";
  if (v->is_array()) return "[]interface {}";
  return "map[string]interface {}";
}

std::string textOf(const OrderedJson* v) {
  if (v == nullptr || v->is_null()) return "<nil>";
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  if (v->is_number()) return platform::formatG(v->get<double>());
  if (v->is_string()) return v->get<std::string>();
  return platform::marshalJson(*v);
}

// The pointer leads into object and is valid only while that lives unchanged. nullptr means the
// key is absent; a key holding null gives a pointer to a null value, which callers must check
// separately.
const OrderedJson* member(const OrderedJson& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A JSON number cut toward zero, or a signed decimal text; nullopt for anything else and for
// values beyond 64 bits.
std::optional<int64_t> todoistUserId(const OrderedJson* v) {
  if (v == nullptr) return std::nullopt;
  // This test must precede is_number_integer(), which also accepts unsigned values and would let
  // one above the int64 maximum wrap to a negative id. Negative numbers fall through to the next
  // branch.
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  // 42.7 gives 42. Failure is nullopt and not 0, so the handler can tell an unreadable id from a
  // number.
  if (v->is_number_float()) return platform::truncateToInt64(v->get<double>());
  if (v->is_string()) return platform::parseInt64(v->get_ref<const std::string&>());
  return std::nullopt;
}

// `content` or `description`, trimmed, with its trace line.
std::string taskText(const OrderedJson& event_data, const char* key, const char* label) {
  const OrderedJson* v = member(event_data, key);
  if (v != nullptr && v->is_string()) {
    // Trimming comes before the caller's empty() tests, so a text of blanks counts as missing. "
    // Buy milk " becomes "Buy milk" with length 8... the length is in bytes, so accented letters
    // count more than once.
    std::string text(platform::text::trimSpace(v->get_ref<const std::string&>()));
    platform::logf("  Found {}: '{}' (length: {})", label, text, text.size());
    return text;
  }
  // A value of another type is traced and then treated as no text: a numeric content of 5 is
  // logged as float64 and gives an empty string.
  platform::logf("  '{}' not found or not a string (type: {}, value: {})", key, kindOf(v),
                 textOf(v));
  return {};
}

// The trace every webhook request leaves, the preflight too.
void logWebhookRequest(const Request& req) {
  platform::logf("=== Todoist Webhook Request ===");
  platform::logf("Method: {}", req.method());
  platform::logf("URL: {}", req.target());
  platform::logf("Path: {}", req.path());
  platform::logf("RemoteAddr: {}", req.remoteAddress());
}

}  // namespace

Response todoistWebhookPreflight(const Request& req) {
  logWebhookRequest(req);
  platform::logf("OPTIONS request, returning OK");
  return server::corsPreflight();
}

Response todoistWebhookHandler(server::App& app, const Request& req) {
  logWebhookRequest(req);

  // The check comes before the body is parsed or the database is asked, so an unverified sender
  // costs only the trace lines above and one or two hashes.
  if (!senderVerified(app, req)) {
    platform::logf("Invalid Todoist webhook secret provided");
    return failure("Unauthorized", "Invalid webhook secret");
  }
  platform::logf("Webhook secret validated successfully");
  platform::logf("Request body length: {} bytes", req.body().size());

  platform::Result<OrderedJson> body = platform::parseJsonObject(req.body());
  // A body that does not parse puts its error into both results, so the loop below handles bad
  // JSON and wrongly typed fields alike. It returns at the first error, so one bad body is
  // reported once.
  platform::Result<std::string> event_name =
      body ? platform::getString(*body, "event_name") : platform::Result<std::string>(body.error());
  platform::Result<const OrderedJson*> event_data =
      body ? platform::getObject(*body, "event_data")
           : platform::Result<const OrderedJson*>(body.error());
  for (const platform::Error* e :
       {event_name ? nullptr : &event_name.error(), event_data ? nullptr : &event_data.error()}) {
    if (e == nullptr) continue;
    platform::logf("Error decoding Todoist webhook: {}", e->message);
    return failure("Invalid request body", "Failed to parse JSON");
  }
  // Stands in when event_data is absent, so that data can be read without null checks. It must
  // live as long as data, which refers either to it or into body.
  const OrderedJson empty = OrderedJson::object();
  const OrderedJson& data = *event_data ? **event_data : empty;
  platform::logf("Parsed webhook structure:");
  platform::logf("  EventName: {}", *event_name);
  platform::logf("  EventData keys: {}", keyList(data));

  // Other events are acknowledged before user_id is looked at, so one that carries no user_id is
  // not reported as an error.
  if (*event_name != kCompletedEvent) {
    platform::logf("Received Todoist event '{}', ignoring (only processing 'item:completed')",
                   *event_name);
    return answer(Json{{"ok", true}, {"message", "Event ignored"}, {"event", *event_name}});
  }

  std::optional<int64_t> todoist_user_id = todoistUserId(member(data, "user_id"));
  if (!todoist_user_id) {
    platform::logf("Todoist webhook: user_id not found or invalid type in event_data");
    return failure("Missing user_id in event_data", "Cannot identify user");
  }
  platform::logf("Todoist webhook: todoist_user_id={}", *todoist_user_id);

  platform::Result<std::optional<int64_t>> found = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return findUserByTodoistUser(tx, *todoist_user_id); });
  // The lookup has three outcomes: a failed query, a query that found no link, and a user id.
  // **found is valid only after the first two have been ruled out.
  if (!found) {
    platform::logf("Error finding user by todoist_user_id: {}", found.error().message);
    return failure("Internal server error", "Database error");
  }
  // An account that is not linked, or no longer linked, is an expected case and gets "ok": true.
  if (!*found) {
    platform::logf("Todoist webhook: no user found for todoist_user_id={} (ignoring)",
                   *todoist_user_id);
    return answer(Json{{"ok", true}, {"message", "User not found (not connected)"}});
  }
  const int64_t user_id = **found;
  platform::logf("Todoist webhook: todoist_user_id={} -> user_id={}", *todoist_user_id, user_id);

  platform::logf("Extracting content and description from event_data...");
  const std::string title = taskText(data, "content", "'content' (title)");
  const std::string description = taskText(data, "description", "'description'");
  // Stays empty if both parts are empty, which the check below turns into a failure. "Run 5k" and
  // "felt good" give "Run 5k\nfelt good", 6 + 1 + 9 = 16 bytes; a single part is used without a
  // line break.
  std::string combined;
  if (!title.empty() && !description.empty()) {
    platform::logf("  Both title and description present, combining them");
    combined = title + "\n" + description;
  } else if (!title.empty()) {
    platform::logf("  Only title present, using title only");
    combined = title;
  } else if (!description.empty()) {
    platform::logf("  Only description present, using description only");
    combined = description;
  } else {
    platform::logf("  WARNING: Both title and description are empty!");
  }
  platform::logf("Combined text result: '{}' (length: {})", combined, combined.size());
  if (combined.empty()) {
    platform::logf("ERROR: Todoist webhook: no content or description found in event_data");
    platform::logf("  title='{}' (empty: {}), description='{}' (empty: {})", title, title.empty(),
                   description, description.empty());
    platform::logf("Available keys in event_data: {}", keyList(data));
    return failure("Missing 'content' or 'description' in event_data", "No content to process");
  }

  platform::logf(
      "Processing Todoist task: title='{}' (len={}), description='{}' (len={}), combined='{}' "
      "(len={})",
      title, title.size(), description, description.size(), combined, combined.size());
  platform::logf("Calling processMessageWithoutTelegram with combined text, user_id={}...",
                 user_id);
  platform::Result<journal::ProcessedEntry> entry =
      journal::processMessageWithoutTelegram(app, combined, user_id);
  if (!entry) {
    platform::logf("ERROR processing Todoist message: {}", entry.error().message);
    return failure(entry.error().message, "Error processing message");
  }
  // Tasks in which nothing was recognised stop here, before the Telegram step, so completing an
  // ordinary task sends nothing to the user's chat.
  if (entry->nodes.empty()) {
    platform::logf(
        "Todoist webhook: no nodes found in message, ignoring (not saving to database and not "
        "sending to Telegram)");
    platform::logf("=== Todoist Webhook Request Ignored (No Nodes) ===");
    return answer(
        Json{{"ok", true}, {"message", "Message ignored (no nodes found)"}, {"ignored", true}});
  }

  platform::logf("Successfully processed Todoist task, found {} nodes", entry->nodes.size());
  platform::logf("Nodes details:");
  for (size_t i = 0; i < entry->nodes.size(); ++i) {
    platform::logf("  Node {}: Project='{}', Score={}", i + 1, entry->nodes[i].project,
                   platform::formatF(entry->nodes[i].score));
  }
  platform::logf("Preparing to send message to Telegram...");
  platform::logf("Combined text to send: '{}'", combined);
  // Processing has already succeeded at this point, so a failed send is only logged and the answer
  // stays "ok": true. A failure here would wrongly tell the sender that the task was not
  // processed.
  platform::Status sent = notify::sendTelegramMessageToUser(app, user_id, combined);
  if (!sent) {
    platform::logf("Error sending Telegram message: {}", sent.error().message);
  } else {
    platform::logf("sendTelegramMessage call completed");
  }
  platform::logf("=== Todoist Webhook Request Completed Successfully ===");

  // Keys in ascending order, as every object built on the spot; the entry keeps its own order.
  OrderedJson out = OrderedJson::object();
  out["message"] = "Task processed successfully";
  out["ok"] = true;
  out["result"] = journal::toJson(*entry);
  return server::jsonWithCORS(200, out);
}

// Keeps the shape of the other webhook failures, status 200 with "ok": false, although the body
// was not read in full.
Response todoistWebhookTooLarge() {
  return failure("Error reading request body", "Failed to read request");
}

Response todoistOAuthConnectHandler(server::App& app, const Request& req, server::UserId user_id) {
  const std::string& client_id = app.config.todoist_client_id;
  // The client secret is not used in this step, but the callback cannot finish without it.
  // Checking it now avoids sending the user through consent for nothing.
  if (client_id.empty() || app.config.todoist_client_secret.empty()) {
    return server::sendErrorWithCORS(
        "TODOIST_CLIENT_ID and TODOIST_CLIENT_SECRET must be configured", 500);
  }
  const std::string callback = oauthCallbackURL(app.config, kTodoistCallbackPath);
  if (callback.empty())
    return server::sendErrorWithCORS("WEBHOOK_BASE_URL must be configured", 500);

  platform::Result<std::string> state = generateOAuthState(*user_id, app.jwtSecret);
  if (!state) {
    platform::logf("Todoist OAuth: failed to generate state: {}", state.error().message);
    return server::sendErrorWithCORS("Failed to generate OAuth state", 500);
  }
  const std::string auth_url = todoistAuthorizeURL(app.config, client_id, *state, callback);
  platform::logf("Todoist OAuth: returning auth URL for user_id={}", *user_id);
  // The address is returned as data and not as a redirect; the caller has to open it.
  return server::jsonWithCORS(200, Json{{"auth_url", auth_url}});
}

Response todoistOAuthCallbackHandler(server::App& app, const Request& req) {
  constexpr std::string_view kIntegration = "todoist";
  const std::string& client_id = app.config.todoist_client_id;
  const std::string& client_secret = app.config.todoist_client_secret;
  // Built with the same function and path as in the connect step, because the token exchange must
  // repeat the identical redirect_uri.
  const std::string callback = oauthCallbackURL(app.config, kTodoistCallbackPath);
  if (client_id.empty() || client_secret.empty() || callback.empty()) {
    platform::logf("Todoist OAuth: missing configuration");
    return integrationRedirect(app.config, kIntegration, "config_error");
  }

  platform::Result<int64_t> user_id = validateOAuthState(req.query("state"), app.jwtSecret);
  if (!user_id) {
    platform::logf("Todoist OAuth: invalid state: {}", user_id.error().message);
    return integrationRedirect(app.config, kIntegration, "invalid_state");
  }
  const std::string code(req.query("code"));
  // OAuth providers send the browser back without a code when the user declines, so this is not
  // necessarily a malformed request.
  if (code.empty()) {
    platform::logf("Todoist OAuth: no code in callback");
    return integrationRedirect(app.config, kIntegration, "no_code");
  }

  // Exchange, account lookup and encryption all come before the single write. If one of them
  // fails, a link stored earlier stays as it was. The browser gets a short reason while the
  // details go to the log.
  platform::Result<std::string> token =
      exchangeCodeForToken(app.config, code, callback, client_id, client_secret);
  if (!token) {
    platform::logf("Todoist OAuth: token exchange failed: {}", token.error().message);
    return integrationRedirect(app.config, kIntegration, "token_exchange_failed");
  }
  platform::Result<TodoistUserInfo> info = getTodoistUserInfo(app.config, *token);
  if (!info) {
    platform::logf("Todoist OAuth: get user info failed: {}", info.error().message);
    return integrationRedirect(app.config, kIntegration, "user_info_failed");
  }

  platform::logf("Todoist OAuth: user_id={} connected todoist_user_id={} email={}", *user_id,
                 info->id, info->email);
  // Only the encrypted form is passed to the store. If encryption fails the link is not saved at
  // all; there is no fallback to the plain token.
  platform::Result<std::string> sealed = encryptToken(app, *token);
  if (!sealed) {
    platform::logf("Todoist OAuth: DB error: cannot encrypt access token: {}",
                   sealed.error().message);
    return integrationRedirect(app.config, kIntegration, "db_error");
  }
  // A pqxx::nontransaction opens no transaction block, so each statement takes effect at once and
  // a later failure does not undo it.
  platform::Status stored = app.DB->exec([&](pqxx::nontransaction& tx) {
    return upsertTodoistIntegration(tx, *user_id, info->id, info->email, *sealed);
  });
  if (!stored) {
    platform::logf("Todoist OAuth: DB error: {}", stored.error().message);
    return integrationRedirect(app.config, kIntegration, "db_error");
  }
  return integrationRedirect(app.config, kIntegration);
}

Response getTodoistStatusHandler(server::App& app, const Request& req, server::UserId user_id) {
  platform::Result<std::optional<std::string>> email =
      app.DB->exec([&](pqxx::nontransaction& tx) { return selectTodoistEmail(tx, *user_id); });
  if (!email)
    return server::sendErrorWithCORS("Failed to get status: " + email.error().message, 500);
  // An empty optional means no stored link, which is a normal answer with status 200; only a
  // failed query gives 500.
  if (!*email) return server::jsonWithCORS(200, Json{{"connected", false}});
  return server::jsonWithCORS(200, Json{{"connected", true}, {"todoist_email", **email}});
}

Response todoistDisconnectHandler(server::App& app, const Request& req, server::UserId user_id) {
  platform::Status deleted = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return deleteTodoistIntegration(tx, *user_id); });
  if (!deleted) {
    platform::logf("Todoist disconnect: DB error: {}", deleted.error().message);
    return server::sendErrorWithCORS("Failed to disconnect: " + deleted.error().message, 500);
  }
  platform::logf("Todoist disconnected for user_id={}", *user_id);
  return server::jsonWithCORS(200, Json{{"success", true}, {"message", "Todoist disconnected"}});
}

}  // namespace zentrik::integrations

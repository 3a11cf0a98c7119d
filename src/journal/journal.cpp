/*
 * Turns a score message into a ProcessedEntry and stores it when it holds nodes. Both ways in
 * share readAndStore and differ in the store callback: processMessageInternal opens its own
 * transaction and may echo afterwards, while recordMessage writes into the caller's transaction
 * and leaves the echo to the caller. A message without nodes is a success that stores nothing.
 */
#include "journal/journal.h"

#include <utility>

#include "notify/telegram_messages.h"
#include "platform/db/transaction.h"
#include "platform/log.h"
#include "platform/text/whitespace.h"
#include "platform/time.h"
#include "server/config.h"

namespace zentrik::journal {
namespace {

using platform::text::trimSpace;

// Reads the message and, when it holds a token, stores it through `store(entry)`.
template <typename Store>
platform::Result<ProcessedEntry> readAndStore(std::string_view text, bool send_to_telegram,
                                              Store&& store) {
  ProcessedEntry entry;
  entry.raw = std::string(trimSpace(text));

  ParsedScoreMessage parsed = parseScoreMessage(entry.raw);
  // A score that fails to parse is logged and does not stop the message; the nodes that were read
  // are still stored.
  for (const std::string& err : parsed.score_errors) platform::logf("Error parsing score: {}", err);

  entry.markdown = toMarkdown(entry.raw);
  entry.createdDate =
      platform::formatRFC3339Seconds(platform::now(), server::zoneOrUtc(server::ZoneWarning::kLog));
  entry.nodes = std::move(parsed.nodes);

  // The text must be set before store runs, because the callbacks read the text, date and nodes
  // from this entry. Without nodes the trimmed input serves as the text and store is not called.
  if (!entry.nodes.empty()) {
    entry.text = std::move(parsed.entry_text);
    platform::Status stored = store(entry);
    if (!stored) {
      platform::logf("Error inserting message data: {}", stored.error().message);
      return platform::wrap("error inserting data: ", std::move(stored).error());
    }
  } else {
    entry.text = entry.raw;
    // The flag affects nothing but the log line here; sending is up to the callers.
    if (send_to_telegram) {
      platform::logf(
          "No nodes found in text, message will be sent to Telegram but not saved to database");
    } else {
      platform::logf(
          "No nodes found in text, message will be ignored (not saved to database and not sent "
          "to Telegram)");
    }
  }
  return entry;
}

}  // namespace

platform::Status insertMessageData(server::App& app, const std::string& entry_text,
                                   const std::string& created_date,
                                   const std::vector<ProcessedNode>& nodes,
                                   std::optional<int64_t> user_id) {
  // Checked first because app.DB is dereferenced just below.
  if (!app.DB) return platform::errorf("failed to begin transaction: database not configured");
  return platform::db::inTransaction(
      *app.DB,
      "failed to begin transaction: ", "failed to commit transaction: ", [&](pqxx::work& tx) {
        // The transaction argument selects the overload that works inside a transaction, so this
        // is not a recursive call.
        return insertMessageData(tx, entry_text, created_date, nodes, user_id);
      });
}

platform::Result<ProcessedEntry> processMessageInternal(server::App& app, std::string_view text,
                                                        bool send_to_telegram,
                                                        std::optional<int64_t> user_id) {
  platform::Result<ProcessedEntry> entry =
      readAndStore(text, send_to_telegram, [&](const ProcessedEntry& e) {
        return insertMessageData(app, e.text, e.createdDate, e.nodes, user_id);
      });
  // By now the store has committed, so a failed store sends nothing and a failed send cannot undo
  // the entry. A message without nodes is echoed too.
  if (entry && send_to_telegram && user_id) sendMessageEcho(app, *user_id, entry->raw);
  return entry;
}

platform::Result<ProcessedEntry> recordMessage(pqxx::dbtransaction& tx, std::string_view text,
                                               std::optional<int64_t> user_id) {
  // The true only picks the log wording for a message without nodes. On an error nothing is rolled
  // back here; that is left to the owner of the transaction.
  return readAndStore(text, true, [&](const ProcessedEntry& e) {
    return insertMessageData(tx, e.text, e.createdDate, e.nodes, user_id);
  });
}

void sendMessageEcho(server::App& app, int64_t user_id, const std::string& text) {
  platform::Status sent = notify::sendTelegramMessageToUser(app, user_id, text);
  if (!sent) platform::logf("Error sending Telegram message: {}", sent.error().message);
}

platform::Result<ProcessedEntry> processMessage(server::App& app, std::string_view text,
                                                std::optional<int64_t> user_id) {
  return processMessageInternal(app, text, true, user_id);
}

platform::Result<ProcessedEntry> processMessageWithoutTelegram(server::App& app,
                                                               std::string_view text,
                                                               std::optional<int64_t> user_id) {
  return processMessageInternal(app, text, false, user_id);
}

}  // namespace zentrik::journal

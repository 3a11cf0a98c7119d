/*
 * Serves the requests on shopping items: listing, creating, reading, changing, deleting, buying
 * and postponing them, and reading and pruning their purchase history. Handlers that take an id
 * parse it before they use the database, then settle existence and access, and only then write.
 * Access to an item is decided through its board, and a history entry leads first to its item and
 * from there to the board. A change made by one statement runs on a nontransaction, while a
 * purchase writes both the item and its history and so uses a pqxx::work.
 */
#include "boards/shopping_items_handlers.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boards/board_access.h"
#include "boards/shopping_items_model.h"
#include "boards/shopping_items_rules.h"
#include "boards/shopping_items_store.h"
#include "core/config.h"
#include "core/db_answer.h"
#include "core/reply.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/numbers.h"
#include "platform/text/whitespace.h"
#include "platform/time.h"
#include "tasks/repetition.h"

namespace zentrik::boards {
namespace {

using core::sendErrorWithCORS;
using core::withDb;
using platform::logf;
using platform::Result;
using platform::Status;

// A 204 has no body, so it does not go through jsonWithCORS and has to set the CORS headers
// itself.
Response noContent() {
  Response res;
  res.status = 204;
  core::setCORSHeaders(res);
  return res;
}

Response success(std::string_view message) {
  return core::jsonWithCORS(200, platform::Json{{"message", message}, {"success", true}});
}

// The access rule behind an item: the owner of its board, whether or not the board is still
// live, or else a member. Failed reads only ever deny.
bool mayUseItemBoard(pqxx::transaction_base& tx, int64_t board_id, int64_t caller) {
  // The two reads are independent. If the owner read fails, a caller with a member row still gets
  // in, while an owner without one is refused for that request.
  Result<std::optional<int64_t>> owner = selectAnyBoardOwner(tx, board_id);
  // The order of the tests guards the dereferences: the read worked, a board was found, and only
  // then are the ids compared.
  if (owner && *owner && **owner == caller) return true;
  Result<bool> member = isBoardMember(tx, BoardKind::kShopping, board_id, caller);
  return member && *member;
}

// The item access check of update, delete and postpone. A failed read of the item's board
// leaves no board, which nobody may use.
std::optional<Response> checkItemAccess(pqxx::transaction_base& tx, int64_t item_id,
                                        int64_t caller) {
  Result<std::optional<int64_t>> board = selectLiveItemBoard(tx, item_id);
  // This covers only a read that worked and found no live item. A read that failed passes on to
  // the next test and is answered with 403, so the 404 is given only when the item is known to be
  // absent.
  if (board && !*board) return sendErrorWithCORS("Item not found", 404);
  // When mayUseItemBoard is reached, the read has worked and the line above has ruled out an empty
  // board, so the double dereference is valid.
  if (!board || !mayUseItemBoard(tx, **board, caller)) {
    return sendErrorWithCORS("Access denied", 403);
  }
  return std::nullopt;
}

// Gives nullopt for a path value that is not a 64-bit integer, which the handlers answer with 400
// before they open any database work.
std::optional<int64_t> pathId(const Request& req, std::string_view name) {
  return platform::parseInt64(req.pathVar(name));
}

platform::OrderedJson itemList(const std::vector<ShoppingItem>& items) {
  const platform::TimeZone zone = core::zoneOrUtc();
  platform::OrderedJson out = platform::OrderedJson::array();
  for (const ShoppingItem& item : items) out.push_back(shoppingItemJson(item, zone));
  return out;
}

// The stored form of an item body, or the answer that refuses it.
struct ItemFields {
  // When this is set, the fields are incomplete and not to be used, so callers test it first.
  std::optional<Response> refusal;
  NewShoppingItem fields;
};

ItemFields refuse(std::string_view message) {
  ItemFields out;
  out.refusal = sendErrorWithCORS(message, 400);
  return out;
}

// Fills only what the body can decide; the user, board and author ids keep their defaults, and the
// create handler sets them afterwards. Only the name is trimmed, so "  Milk " becomes "Milk" and a
// name of blanks is refused as empty, while the description, group and period are passed on as
// they were sent.
ItemFields readItemFields(const Request& req) {
  Result<ShoppingItemRequest> body = parseShoppingItemRequest(req.body());
  if (!body) return refuse("Invalid request body");
  ItemFields out;
  out.fields.name = std::string(platform::text::trimSpace(body->name));
  if (out.fields.name.empty()) return refuse("Name is required");
  out.fields.description = std::move(body->description);
  out.fields.group_name = std::move(body->group_name);
  out.fields.volume_base = itemBaseVolume(body->volume_base);
  out.fields.repetition_period = std::move(body->repetition_period);
  return out;
}

// Where a purchase moves a repeating item: its period, counted from the midnight that begins
// the day of `now` in the process's own zone, stretched by the volume bought over the base
// volume. nullopt keeps the next show as it is (a period the rule cannot read, or a time that
// cannot be stored).
std::optional<platform::Instant> nextShowAfterPurchase(const std::string& period,
                                                       platform::Instant now, double bought,
                                                       double volume_base) {
  // The same zone serves both the end of the period and the midnight it is measured from. With two
  // different zones the measured span would be off by the difference between their offsets.
  const platform::TimeZone zone = processLocalZone();
  std::optional<platform::ZonedTime> period_end =
      tasks::calculateNextShowAtFromRepetitionPeriod(period, platform::ZonedTime{now, zone});
  if (!period_end) return std::nullopt;
  // With a period that ends 7 days after that midnight and a base volume of 2, buying 3 puts the
  // next show 10.5 days after midnight, and buying 1 puts it 3.5 days after.
  return proportionalNextShow(platform::localMidnight(now, zone), period_end->instant, bought,
                              volume_base);
}

}  // namespace

Response getShoppingItemsHandler(App& app, const Request& req, core::UserId caller) {
  std::optional<int64_t> board_id = pathId(req, "boardId");
  if (!board_id) return sendErrorWithCORS("Invalid board ID", 400);
  return withDb(
      app, "Error getting shopping items", "Error getting items", [&](pqxx::nontransaction& tx) {
        BoardAccess access = checkBoardAccess(tx, BoardKind::kShopping, *board_id, *caller);
        // Tested before canUseBoard, which only says yes or no and would turn a missing board into
        // a 403.
        if (access == BoardAccess::kNotFound) {
          return sendErrorWithCORS("Board not found", 404);
        }
        if (!canUseBoard(access)) return sendErrorWithCORS("Access denied", 403);
        Result<std::vector<ShoppingItem>> items = selectLiveBoardItems(
            tx, *board_id,
            [](const std::string& e) { logf("Error scanning shopping item: {}", e); });
        if (!items) {
          logf("Error getting shopping items: {}", items.error().message);
          return sendErrorWithCORS("Error getting items", 500);
        }
        return core::jsonWithCORS(200, itemList(*items));
      });
}

Response createShoppingItemHandler(App& app, const Request& req, core::UserId caller) {
  std::optional<int64_t> board_id = pathId(req, "boardId");
  if (!board_id) return sendErrorWithCORS("Invalid board ID", 400);
  return withDb(
      app, "Error creating shopping item", "Error creating item", [&](pqxx::nontransaction& tx) {
        Result<std::optional<int64_t>> owner =
            selectLiveBoardOwner(tx, BoardKind::kShopping, *board_id);
        // Only a read that worked and found no live board gives 404. After a failed read the
        // handler goes on, and the membership check decides between 403 and the 500 further down.
        if (owner && !*owner) return sendErrorWithCORS("Board not found", 404);
        // The check above has returned for an empty owner, so a successful read holds a value
        // here. A failed read makes is_owner false even for the real owner, who then needs a
        // member row to get past the next check.
        const bool is_owner = owner && **owner == *caller;
        if (!is_owner) {
          Result<bool> member = isBoardMember(tx, BoardKind::kShopping, *board_id, *caller);
          if (!member || !*member) return sendErrorWithCORS("Access denied", 403);
        }
        // The body is read after the access check, so a caller without access gets 403 even when
        // the body is malformed.
        ItemFields body = readItemFields(req);
        if (body.refusal) return std::move(*body.refusal);
        // The item is stored under the board's owner; without a known owner a member's
        // item would land under no account.
        if (!owner) {
          logf("Error creating shopping item: {}", owner.error().message);
          return sendErrorWithCORS("Error creating item", 500);
        }
        NewShoppingItem& item = body.fields;
        // On a board owned by user 5, an item added by member 9 gets user_id 5 and author_id 9.
        // When the owner adds it, both are 5.
        item.user_id = **owner;
        item.board_id = *board_id;
        item.author_id = *caller;
        Result<int64_t> id = insertShoppingItem(tx, item);
        if (!id) {
          logf("Error creating shopping item: {}", id.error().message);
          return sendErrorWithCORS("Error creating item", 500);
        }
        // The answer is put together from the values handed to the insert instead of being read
        // back. Fields not set here keep the defaults of ShoppingItem.
        ShoppingItem created;
        created.id = *id;
        created.user_id = item.user_id;
        created.board_id = item.board_id;
        created.author_id = item.author_id;
        created.name = item.name;
        created.description = item.description;
        created.group_name = item.group_name;
        created.volume_base = item.volume_base;
        created.repetition_period = item.repetition_period;
        // Taken from this process's clock after the insert, not from the stored row.
        created.created_at = platform::now();
        return core::jsonWithCORS(201, shoppingItemJson(created, core::zoneOrUtc()));
      });
}

Response getShoppingItemHandler(App& app, const Request& req, core::UserId caller) {
  std::optional<int64_t> item_id = pathId(req, "id");
  if (!item_id) return sendErrorWithCORS("Invalid item ID", 400);
  return withDb(app, "Error getting shopping item", "Error getting item",
                [&](pqxx::nontransaction& tx) {
                  Result<std::optional<ShoppingItem>> item = selectLiveItem(tx, *item_id);
                  if (!item) {
                    logf("Error getting shopping item: {}", item.error().message);
                    return sendErrorWithCORS("Error getting item", 500);
                  }
                  if (!*item) return sendErrorWithCORS("Item not found", 404);
                  // The board is known only once the item has been read, so an unknown id gives
                  // 404 and an item on someone else's board gives 403.
                  if (!mayUseItemBoard(tx, (*item)->board_id, *caller)) {
                    return sendErrorWithCORS("Access denied", 403);
                  }
                  Result<std::optional<double>> last = selectLatestPurchaseVolume(tx, *item_id);
                  // The last volume is an extra: when its read fails, the item is still answered
                  // with 200 and last_volume stays as selectLiveItem left it.
                  if (last) (*item)->last_volume = *last;
                  return core::jsonWithCORS(200, shoppingItemJson(**item, core::zoneOrUtc()));
                });
}

Response updateShoppingItemHandler(App& app, const Request& req, core::UserId caller) {
  std::optional<int64_t> item_id = pathId(req, "id");
  if (!item_id) return sendErrorWithCORS("Invalid item ID", 400);
  return withDb(app, "Error updating shopping item", "Error updating item",
                [&](pqxx::nontransaction& tx) {
                  // A value here is a finished answer that ends the request; nullopt means that
                  // the item is live and the caller may use its board.
                  if (auto refusal = checkItemAccess(tx, *item_id, *caller)) {
                    return std::move(*refusal);
                  }
                  ItemFields body = readItemFields(req);
                  if (body.refusal) return std::move(*body.refusal);
                  if (Status done = updateShoppingItem(tx, *item_id, body.fields); !done) {
                    logf("Error updating shopping item: {}", done.error().message);
                    return sendErrorWithCORS("Error updating item", 500);
                  }
                  return success("Item updated successfully");
                });
}

Response deleteShoppingItemHandler(App& app, const Request& req, core::UserId caller) {
  std::optional<int64_t> item_id = pathId(req, "id");
  if (!item_id) return sendErrorWithCORS("Invalid item ID", 400);
  return withDb(app, "Error deleting shopping item", "Error deleting item",
                [&](pqxx::nontransaction& tx) {
                  if (auto refusal = checkItemAccess(tx, *item_id, *caller)) {
                    return std::move(*refusal);
                  }
                  // The row is kept, which is why the history handlers look up the board with
                  // selectAnyItemBoard and not with the live lookup used here.
                  if (Status done = softDeleteShoppingItem(tx, *item_id); !done) {
                    logf("Error deleting shopping item: {}", done.error().message);
                    return sendErrorWithCORS("Error deleting item", 500);
                  }
                  return noContent();
                });
}

Response completeShoppingItemHandler(App& app, const Request& req, core::UserId caller) {
  std::optional<int64_t> item_id = pathId(req, "id");
  if (!item_id) return sendErrorWithCORS("Invalid item ID", 400);
  // Read before the item is: an empty body is no JSON, so a client sends at least {}.
  Result<std::optional<double>> volume = parseCompleteShoppingItemRequest(req.body());
  if (!volume) return sendErrorWithCORS("Invalid request body", 400);

  // The item and the access to it are read on their own; the purchase, the item's write and its
  // history row, is one transaction on the same connection, so a purchase never lacks its record.
  bool writing = false;
  // Uses withConnection directly because the work needs two transactions in turn on one
  // connection, where withDb hands out a single nontransaction.
  Result<Response> res = app.DB->withConnection([&](pqxx::connection& c) -> Response {
    // Declared outside the block because the target is needed after the reading transaction has
    // ended.
    std::optional<PurchaseTarget> item;
    {
      // The block ends this transaction before the pqxx::work below starts. libpqxx allows one
      // open transaction object per connection, so without the block creating the second one would
      // throw.
      pqxx::nontransaction tx(c);
      Result<std::optional<PurchaseTarget>> target = selectPurchaseTarget(tx, *item_id);
      if (!target) {
        logf("Error getting shopping item for complete: {}", target.error().message);
        return sendErrorWithCORS("Error completing item", 500);
      }
      if (!*target) return sendErrorWithCORS("Item not found", 404);
      if (!mayUseItemBoard(tx, (*target)->board_id, *caller)) {
        return sendErrorWithCORS("Access denied", 403);
      }
      item = std::move(**target);
    }

    // Only chooses the log text for an error that leaves the callback. It is set before the
    // transaction is opened, so a failure to begin is already logged as a failed purchase.
    writing = true;
    // Every return before commit destroys this object uncommitted, which rolls back whatever the
    // purchase has written so far.
    pqxx::work tx(c);
    // One bought volume serves both the next show time and the history row, so the record matches
    // the amount that moved the item.
    const double bought = purchasedVolume(*volume, item->volume_base);
    // Read once so that the item, its next show time and its history row all refer to the same
    // moment.
    const platform::Instant now = platform::now();
    // An empty period counts as none, so such an item takes the one-off branch and is retired by
    // its purchase.
    if (item->repetition_period && !item->repetition_period->empty()) {
      // A period that gives no new time still counts as a purchase: nullopt is passed on, and the
      // history row is written as usual.
      Status done = recordRepeatPurchase(
          tx, *item_id, now,
          nextShowAfterPurchase(*item->repetition_period, now, bought, item->volume_base));
      if (!done) {
        logf("Error completing shopping item: {}", done.error().message);
        return sendErrorWithCORS("Error completing item", 500);
      }
    } else {
      // The item was read in an earlier transaction and may have changed since, so this write has
      // to report whether it still found the item to retire. Without that answer, two purchases at
      // once would both add a history row for an item that can be bought once.
      Result<bool> claimed = recordOneOffPurchase(tx, *item_id, now);
      if (!claimed) {
        logf("Error completing shopping item: {}", claimed.error().message);
        return sendErrorWithCORS("Error completing item", 500);
      }
      // A purchase at the same moment retired it first.
      if (!*claimed) return sendErrorWithCORS("Item not found", 404);
    }
    // The name goes in as it was read for this purchase, so a later renaming of the item does not
    // pass through here and the entry keeps the name it was bought under.
    if (Status recorded = insertPurchaseHistory(tx, *item_id, *caller, item->name, bought, now);
        !recorded) {
      logf("Error inserting shopping item history: {}", recorded.error().message);
      return sendErrorWithCORS("Error completing item", 500);
    }
    tx.commit();
    return success("Item completed successfully");
  });
  // A result is present for refusals too, since the callback returns them as ordinary responses.
  // Only an error that escaped the callback, or a connection that could not be used, reaches the
  // log below.
  if (res) return std::move(*res);
  logf("{}: {}",
       writing ? "Error completing shopping item" : "Error getting shopping item for complete",
       res.error().message);
  return sendErrorWithCORS("Error completing item", 500);
}

Response postponeShoppingItemHandler(App& app, const Request& req, core::UserId caller) {
  std::optional<int64_t> item_id = pathId(req, "id");
  if (!item_id) return sendErrorWithCORS("Invalid item ID", 400);
  // Parsed before the access check, unlike the body of an update, so a malformed body gives 400
  // even for an item the caller may not use. The date inside it is checked only after access is
  // settled.
  Result<std::optional<std::string>> next_show_text = parsePostponeRequest(req.body());
  if (!next_show_text) return sendErrorWithCORS("Invalid request body", 400);
  return withDb(app, "Error postponing shopping item", "Error postponing item",
                [&](pqxx::nontransaction& tx) {
                  if (auto refusal = checkItemAccess(tx, *item_id, *caller)) {
                    return std::move(*refusal);
                  }
                  // Missing, null and the empty text all clear the next show time.
                  std::optional<platform::Instant> next_show_at;
                  // There are three layers here: the parse result checked above, the optional that
                  // is empty for a missing or null value, and the text itself. A text such as
                  // "tomorrow" gets past this test and is refused by the parser below with 400.
                  if (*next_show_text && !(*next_show_text)->empty()) {
                    Result<platform::Instant> parsed = platform::parseRFC3339(**next_show_text);
                    if (!parsed) {
                      return sendErrorWithCORS("Invalid date format. Use RFC3339 format", 400);
                    }
                    next_show_at = *parsed;
                  }
                  if (Status done = setItemNextShowAt(tx, *item_id, next_show_at); !done) {
                    logf("Error postponing shopping item: {}", done.error().message);
                    return sendErrorWithCORS("Error postponing item", 500);
                  }
                  return success("Item postponed successfully");
                });
}

Response getShoppingItemHistoryHandler(App& app, const Request& req, core::UserId caller) {
  std::optional<int64_t> item_id = pathId(req, "id");
  if (!item_id) return sendErrorWithCORS("Invalid item ID", 400);
  return withDb(app, "Error getting shopping item history", "Error getting history",
                [&](pqxx::nontransaction& tx) {
                  // Deleted items, and one-off items retired by their purchase, keep a readable
                  // history.
                  Result<std::optional<int64_t>> board = selectAnyItemBoard(tx, *item_id);
                  // A failed read is a 500 here, while checkItemAccess turns the same kind of
                  // failure into a 403.
                  if (!board) {
                    logf("Error getting shopping item for history: {}", board.error().message);
                    return sendErrorWithCORS("Error getting history", 500);
                  }
                  if (!*board) return sendErrorWithCORS("Item not found", 404);
                  if (!mayUseItemBoard(tx, **board, *caller)) {
                    return sendErrorWithCORS("Access denied", 403);
                  }
                  Result<std::vector<HistoryEntry>> entries =
                      selectItemHistory(tx, *item_id, [](const std::string& e) {
                        logf("Error scanning shopping item history: {}", e);
                      });
                  if (!entries) {
                    logf("Error getting shopping item history: {}", entries.error().message);
                    return sendErrorWithCORS("Error getting history", 500);
                  }
                  const platform::TimeZone zone = core::zoneOrUtc();
                  std::string body;
                  // The writer appends to body, so body has to stay in place until the array is
                  // closed and is moved into the response only after that. An item without history
                  // gives an empty array followed by the newline, not a 404.
                  platform::JsonWriter out(body);
                  out.beginArray();
                  for (const HistoryEntry& e : *entries) writeHistoryEntry(out, e, zone);
                  out.endArray();
                  body += '\n';
                  return core::jsonTextWithCORS(200, std::move(body));
                });
}

Response deleteShoppingItemHistoryHandler(App& app, const Request& req, core::UserId caller) {
  std::optional<int64_t> history_id = pathId(req, "id");
  if (!history_id) return sendErrorWithCORS("Invalid history ID", 400);
  return withDb(app, "Error deleting shopping item history", "Error deleting history entry",
                [&](pqxx::nontransaction& tx) {
                  // The entry id says nothing about access by itself, so the item and then its
                  // board are looked up before anything is deleted.
                  Result<std::optional<int64_t>> item_id = selectHistoryItem(tx, *history_id);
                  if (!item_id) {
                    logf("Error getting history entry: {}", item_id.error().message);
                    return sendErrorWithCORS("Error deleting history entry", 500);
                  }
                  if (!*item_id) return sendErrorWithCORS("History entry not found", 404);
                  Result<std::optional<int64_t>> board = selectAnyItemBoard(tx, **item_id);
                  // An entry whose item cannot be found is answered with 500 and not 404, since
                  // the entry itself does exist. The conditional in the log call is needed because
                  // a read that worked but found nothing has no error to ask for a message.
                  if (!board || !*board) {
                    logf("Error getting shopping item for history delete: {}",
                         board ? std::string("no rows in result set") : board.error().message);
                    return sendErrorWithCORS("Error deleting history entry", 500);
                  }
                  if (!mayUseItemBoard(tx, **board, *caller)) {
                    return sendErrorWithCORS("Access denied", 403);
                  }
                  // The item's purchase count and last purchase stay as they are.
                  if (Status done = deleteHistoryEntry(tx, *history_id); !done) {
                    logf("Error deleting shopping item history: {}", done.error().message);
                    return sendErrorWithCORS("Error deleting history entry", 500);
                  }
                  return core::jsonWithCORS(200, platform::Json{{"success", true}});
                });
}

Response getShoppingGroupSuggestionsHandler(App& app, const Request& req, core::UserId caller) {
  return withDb(app, "Error getting shopping group suggestions", "Error getting groups",
                [&](pqxx::nontransaction& tx) {
                  // The names are selected by the caller's id, so no board is named in the request
                  // and no board access is checked.
                  Result<std::vector<std::string>> names =
                      selectShoppingGroupNames(tx, *caller, [](const std::string& e) {
                        logf("Error scanning shopping group name: {}", e);
                      });
                  if (!names) {
                    logf("Error getting shopping group suggestions: {}", names.error().message);
                    return sendErrorWithCORS("Error getting groups", 500);
                  }
                  // Starts as an array so that a caller without any groups gets [] and not null.
                  platform::Json out = platform::Json::array();
                  for (const std::string& name : *names) out.push_back(name);
                  return core::jsonWithCORS(200, out);
                });
}

}  // namespace zentrik::boards

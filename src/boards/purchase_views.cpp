/*
 * Answers which boards and groups a purchase configuration can choose from, and which items a
 * saved configuration covers now. Each handler does its reads in one withDb callback on a
 * nontransaction, where a failed statement does not block the ones after it. That lets a failure
 * on a single board be logged and passed over, while a failure of the query that leads to the
 * boards ends the request with an error. The items handler checks access to each board again on
 * every request, because the saved rows may be older than the caller's current rights.
 */
#include "boards/purchase_views.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "boards/board_access.h"
#include "boards/purchase_views_store.h"
#include "boards/shopping_items_model.h"
#include "boards/shopping_items_store.h"
#include "core/config.h"
#include "core/db_answer.h"
#include "core/reply.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/numbers.h"

namespace zentrik::boards {
namespace {

using core::sendErrorWithCORS;
using core::withDb;
using platform::logf;
using platform::OrderedJson;
using platform::Result;

// The groups a purchase task can be narrowed to on one board: its group names, then "" for its
// ungrouped items when it has some. Failed reads leave groups out; they never fail the list.
OrderedJson boardGroups(pqxx::transaction_base& tx, int64_t board_id) {
  OrderedJson groups = OrderedJson::array();
  Result<std::vector<std::string>> names = selectBoardGroupNames(tx, board_id);
  if (!names) {
    logf("Error getting groups for board {}: {}", board_id, names.error().message);
    return groups;
  }
  // The query returns no empty names, so the "" added below cannot repeat one of them. Groups
  // Dairy and Fruit plus one ungrouped item give ["Dairy", "Fruit", ""].
  for (const std::string& name : *names) groups.push_back(name);
  Result<bool> ungrouped = hasUngroupedItems(tx, board_id);
  if (ungrouped && *ungrouped) groups.push_back("");
  return groups;
}

}  // namespace

Response getPurchaseBoardsInfoHandler(App& app, const Request& req, core::UserId caller) {
  return withDb(app, "Error getting boards for purchase config", "Error getting boards",
                [&](pqxx::nontransaction& tx) {
                  // The caller's id is part of the query, which already limits the boards to those
                  // the caller owns or belongs to, so no access check per board follows.
                  Result<std::vector<PurchaseBoard>> boards = selectPurchaseBoards(
                      tx, *caller,
                      [](const std::string& e) { logf("Error scanning board: {}", e); });
                  if (!boards) {
                    logf("Error getting boards for purchase config: {}", boards.error().message);
                    return sendErrorWithCORS("Error getting boards", 500);
                  }
                  OrderedJson list = OrderedJson::array();
                  for (const PurchaseBoard& b : *boards) {
                    OrderedJson entry = OrderedJson::object();
                    entry["id"] = b.id;
                    entry["name"] = b.name;
                    // Runs up to two more statements for each board: ten boards take at most 21
                    // with the query above.
                    entry["groups"] = boardGroups(tx, b.id);
                    list.push_back(std::move(entry));
                  }
                  OrderedJson out = OrderedJson::object();
                  out["boards"] = std::move(list);
                  return core::jsonWithCORS(200, out);
                });
}

Response getPurchaseItemsHandler(App& app, const Request& req, core::UserId caller) {
  std::optional<int64_t> config_id = platform::parseInt64(req.pathVar("purchaseConfigId"));
  if (!config_id) return sendErrorWithCORS("Invalid purchase config ID", 400);
  return withDb(
      app, "Error checking purchase config", "Error checking purchase config",
      [&](pqxx::nontransaction& tx) {
        // The outer Result tells a failed read (500), the optional inside it a missing
        // configuration (404), and the value the owner to compare (403). The checks have to stay
        // in this order, since each one makes the next dereference valid.
        Result<std::optional<int64_t>> owner = selectPurchaseConfigOwner(tx, *config_id);
        if (!owner) return sendErrorWithCORS("Error checking purchase config", 500);
        if (!*owner) return sendErrorWithCORS("Purchase config not found", 404);
        if (**owner != *caller) return sendErrorWithCORS("Access denied", 403);

        Result<std::vector<PurchaseConfigBoard>> rows = selectPurchaseConfigBoards(tx, *config_id);
        if (!rows) return sendErrorWithCORS("Error getting purchase config boards", 500);

        // A board the caller has left, was removed from, or that was deleted since the task was
        // saved shows nothing; an item that two rows select is listed once, at its first place.
        std::vector<ShoppingItem> items;
        // Shared by all rows, because a row for a whole board overlaps a row for one of its
        // groups. If board 3 is chosen both whole and by its group Dairy, a Dairy item is selected
        // twice and kept from the row that comes first.
        std::unordered_set<int64_t> seen;
        for (const PurchaseConfigBoard& row : *rows) {
          if (!canUseBoard(checkBoardAccess(tx, BoardKind::kShopping, row.board_id, *caller))) {
            continue;
          }
          Result<std::vector<ShoppingItem>> covered = selectCoveredItems(
              tx, row.board_id, row.group_name,
              [](const std::string& e) { logf("Error scanning purchase item: {}", e); });
          if (!covered) {
            logf("Error getting purchase items for board {}: {}", row.board_id,
                 covered.error().message);
            // The other boards are still listed, so the answer is a 200 with a shorter list.
            continue;
          }
          for (ShoppingItem& item : *covered) {
            // The id goes into the set before the item is moved away, and insert reports false for
            // an id that is already there.
            if (seen.insert(item.id).second) items.push_back(std::move(item));
          }
        }

        // Taken once so that all items of one answer are written in the same zone.
        const platform::TimeZone zone = core::zoneOrUtc();
        OrderedJson out = OrderedJson::array();
        for (const ShoppingItem& item : items) out.push_back(shoppingItemJson(item, zone));
        return core::jsonWithCORS(200, out);
      });
}

}  // namespace zentrik::boards

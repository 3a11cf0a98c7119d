/*
 * Holds the SQL for choosing purchase boards and for reading a saved configuration, and turns the
 * rows into plain values. A failed statement comes back as an error result, while a board or
 * configuration row that cannot be converted is left out and the rest is returned. The group
 * columns follow two conventions: on items NULL and the empty text both mean ungrouped, but on
 * configuration rows they differ, NULL standing for the whole board.
 */
#include "boards/purchase_views_store.h"

#include <exception>
#include <utility>

#include "platform/db/pool.h"
#include "platform/db/select.h"
#include "platform/db/transaction.h"

namespace zentrik::boards {
namespace {

using platform::Result;
using platform::db::guarded;

// Membership is tested with EXISTS and not with a join, so a board appears once even when its
// owner is also listed as a member. The id breaks ties between boards of the same name.
constexpr const char* kSelectPurchaseBoards = R"sql(
  SELECT sb.id, sb.name
    FROM shopping_boards sb
   WHERE sb.deleted = FALSE
     AND (sb.owner_id = $1::bigint
          OR EXISTS (SELECT 1 FROM shopping_board_members sbm
                      WHERE sbm.board_id = sb.id AND sbm.user_id = $1::bigint))
   ORDER BY sb.name ASC, sb.id ASC)sql";

constexpr const char* kSelectBoardGroupNames = R"sql(
  SELECT DISTINCT group_name
    FROM shopping_items
   WHERE board_id = $1::bigint AND deleted = FALSE
     AND group_name IS NOT NULL AND group_name <> ''
   ORDER BY group_name ASC)sql";

// This condition is the exact complement of the one in kSelectBoardGroupNames, so a live item
// counts either under a name or as ungrouped. The two have to change together.
constexpr const char* kHasUngroupedItems = R"sql(
  SELECT EXISTS (SELECT 1 FROM shopping_items
                  WHERE board_id = $1::bigint AND deleted = FALSE
                    AND (group_name IS NULL OR group_name = '')))sql";

constexpr const char* kSelectPurchaseConfigOwner =
    "SELECT user_id FROM purchase_configs WHERE id = $1::bigint";

constexpr const char* kSelectPurchaseConfigBoards = R"sql(
  SELECT board_id, group_name FROM purchase_config_boards
   WHERE purchase_config_id = $1::bigint)sql";

}  // namespace

Result<std::vector<PurchaseBoard>> selectPurchaseBoards(pqxx::transaction_base& tx, int64_t user_id,
                                                        const RowErrorFn& on_row_error) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectPurchaseBoards, user_id); });
  if (!rows) return std::move(rows).error();
  std::vector<PurchaseBoard> out;
  for (const pqxx::row& r : *rows) {
    try {
      // A NULL id or name throws here and is reported as a row error, so the board is missing from
      // the list.
      out.push_back({r[0].as<int64_t>(), r[1].as<std::string>()});
    } catch (const std::exception& e) {
      if (on_row_error) on_row_error(platform::db::errorFromException(e).message);
    }
  }
  return out;
}

Result<std::vector<std::string>> selectBoardGroupNames(pqxx::transaction_base& tx,
                                                       int64_t board_id) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectBoardGroupNames, board_id); });
  if (!rows) return std::move(rows).error();
  std::vector<std::string> out;
  for (const pqxx::row& r : *rows) {
    if (!r[0].is_null()) out.push_back(r[0].as<std::string>());
  }
  return out;
}

Result<bool> hasUngroupedItems(pqxx::transaction_base& tx, int64_t board_id) {
  // SELECT EXISTS returns exactly one row, as exec_params1 demands, so a board without items gives
  // false and not an error.
  return guarded([&] { return tx.exec_params1(kHasUngroupedItems, board_id)[0].as<bool>(); });
}

Result<std::optional<int64_t>> selectPurchaseConfigOwner(pqxx::transaction_base& tx,
                                                         int64_t config_id) {
  return platform::db::selectOptionalId(tx, kSelectPurchaseConfigOwner, config_id);
}

Result<std::vector<PurchaseConfigBoard>> selectPurchaseConfigBoards(pqxx::transaction_base& tx,
                                                                    int64_t config_id) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectPurchaseConfigBoards, config_id); });
  if (!rows) return std::move(rows).error();
  std::vector<PurchaseConfigBoard> out;
  for (const pqxx::row& r : *rows) {
    try {
      PurchaseConfigBoard b;
      b.board_id = r[0].as<int64_t>();
      // A NULL leaves group_name absent, while an empty text is kept as a present empty string.
      // Folding the two together would turn a choice of the ungrouped items into a choice of the
      // whole board.
      if (!r[1].is_null()) b.group_name = r[1].as<std::string>();
      out.push_back(std::move(b));
    } catch (const std::exception&) {
      // An unreadable row selects nothing.
    }
  }
  return out;
}

}  // namespace zentrik::boards

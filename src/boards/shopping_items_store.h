#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "boards/shopping_items_model.h"
#include "platform/result.h"
#include "platform/time.h"

namespace zentrik::boards {

// Called with the error text of a list row that cannot be read; the row is skipped.
using RowErrorFn = std::function<void(const std::string&)>;

// The live items of a board, oldest first, whatever their next show time.
platform::Result<std::vector<ShoppingItem>> selectLiveBoardItems(pqxx::transaction_base& tx,
                                                                 int64_t board_id,
                                                                 const RowErrorFn& on_row_error);

// The live items of a board that a purchase configuration row covers, oldest first: every one
// for a NULL group, the ungrouped ones (NULL or empty group) for the empty text, else those of
// exactly that group.
platform::Result<std::vector<ShoppingItem>> selectCoveredItems(
    pqxx::transaction_base& tx, int64_t board_id, const std::optional<std::string>& group_name,
    const RowErrorFn& on_row_error);

struct NewShoppingItem {
  int64_t user_id = 0;  // the board's owner
  int64_t board_id = 0;
  int64_t author_id = 0;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> group_name;
  double volume_base = 1;
  std::optional<std::string> repetition_period;  // cast to an interval by the database
};

platform::Result<int64_t> insertShoppingItem(pqxx::transaction_base& tx,
                                             const NewShoppingItem& item);

platform::Result<std::optional<ShoppingItem>> selectLiveItem(pqxx::transaction_base& tx,
                                                             int64_t item_id);

// The board of an item: of a live one, or of any (deleted and bought one-off items included).
platform::Result<std::optional<int64_t>> selectLiveItemBoard(pqxx::transaction_base& tx,
                                                             int64_t item_id);
platform::Result<std::optional<int64_t>> selectAnyItemBoard(pqxx::transaction_base& tx,
                                                            int64_t item_id);

// The owner of a board, deleted or not: the access rule behind an item does not look at the
// board's flag.
platform::Result<std::optional<int64_t>> selectAnyBoardOwner(pqxx::transaction_base& tx,
                                                             int64_t board_id);

// The volume of the item's latest purchase, if it has one.
platform::Result<std::optional<double>> selectLatestPurchaseVolume(pqxx::transaction_base& tx,
                                                                   int64_t item_id);

// Replaces every field a user edits; the count, the last purchase and the next show stay.
platform::Status updateShoppingItem(pqxx::transaction_base& tx, int64_t item_id,
                                    const NewShoppingItem& fields);

platform::Status softDeleteShoppingItem(pqxx::transaction_base& tx, int64_t item_id);

// What a purchase needs to know of a live item.
struct PurchaseTarget {
  int64_t board_id = 0;
  double volume_base = 1;
  std::optional<std::string> repetition_period;  // the database's interval text
  std::string name;
};
platform::Result<std::optional<PurchaseTarget>> selectPurchaseTarget(pqxx::transaction_base& tx,
                                                                     int64_t item_id);

// Counts a purchase at `now`. A repeating item moves to `next_show_at` when one is given and
// keeps its next show otherwise; a one-off item is retired, and false tells that it was no
// longer live.
platform::Status recordRepeatPurchase(pqxx::transaction_base& tx, int64_t item_id,
                                      platform::Instant now,
                                      std::optional<platform::Instant> next_show_at);
platform::Result<bool> recordOneOffPurchase(pqxx::transaction_base& tx, int64_t item_id,
                                            platform::Instant now);

platform::Status insertPurchaseHistory(pqxx::transaction_base& tx, int64_t item_id,
                                       int64_t buyer_id, const std::string& name, double volume,
                                       platform::Instant now);

// Sets or (with nullopt) clears the next show time, nothing else.
platform::Status setItemNextShowAt(pqxx::transaction_base& tx, int64_t item_id,
                                   std::optional<platform::Instant> next_show_at);

// The distinct non-empty groups of the live items on the live boards the user owns or belongs
// to, in the database's text order, exactly as stored.
platform::Result<std::vector<std::string>> selectShoppingGroupNames(pqxx::transaction_base& tx,
                                                                    int64_t user_id,
                                                                    const RowErrorFn& on_row_error);

// The item's ten latest purchases, newest first.
platform::Result<std::vector<HistoryEntry>> selectItemHistory(pqxx::transaction_base& tx,
                                                              int64_t item_id,
                                                              const RowErrorFn& on_row_error);

// The item a history row belongs to.
platform::Result<std::optional<int64_t>> selectHistoryItem(pqxx::transaction_base& tx,
                                                           int64_t history_id);

platform::Status deleteHistoryEntry(pqxx::transaction_base& tx, int64_t history_id);

}  // namespace zentrik::boards

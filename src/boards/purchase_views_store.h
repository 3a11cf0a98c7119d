#pragma once

#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "boards/shopping_items_store.h"
#include "platform/result.h"

namespace zentrik::boards {

struct PurchaseBoard {
  int64_t id = 0;
  std::string name;
};

// The live shopping boards the user owns or belongs to, by name.
platform::Result<std::vector<PurchaseBoard>> selectPurchaseBoards(pqxx::transaction_base& tx,
                                                                  int64_t user_id,
                                                                  const RowErrorFn& on_row_error);

// The distinct non-empty groups of the board's live items, ascending.
platform::Result<std::vector<std::string>> selectBoardGroupNames(pqxx::transaction_base& tx,
                                                                 int64_t board_id);

// Whether the board has a live item without a group (NULL or empty).
platform::Result<bool> hasUngroupedItems(pqxx::transaction_base& tx, int64_t board_id);

platform::Result<std::optional<int64_t>> selectPurchaseConfigOwner(pqxx::transaction_base& tx,
                                                                   int64_t config_id);

// One chosen board of a configuration: NULL group for the whole board, "" for its ungrouped
// items, else one group.
struct PurchaseConfigBoard {
  int64_t board_id = 0;
  std::optional<std::string> group_name;
};

// In the order the database returns them: the rows have no key that would record the order in
// which the task saved them.
platform::Result<std::vector<PurchaseConfigBoard>> selectPurchaseConfigBoards(
    pqxx::transaction_base& tx, int64_t config_id);

}  // namespace zentrik::boards

#pragma once

#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "platform/result.h"
#include "wishlist/wishlist_store.h"

namespace zentrik::boards {

// The SQL of the wishes on a wish board. Board ids from a request are compared as bigint, so an
// id no row can have matches nothing instead of failing.

// One row of a board wish joined with one of its conditions (none: `condition_id` absent). Task
// and project names come only from live rows; `task_live_for_owner` tells whether the
// condition's task is a live task of the condition owner (the condition's user, else the default
// owner of the view that read the row).
struct BoardWishRow {
  int64_t wish_id = 0;
  std::optional<int64_t> item_owner_id;  // the wish's author, else its user (open view only)
  std::string name;
  std::optional<double> price;
  std::optional<std::string> image_path;
  std::optional<std::string> link;
  std::optional<std::string> group_name;
  bool rejected = false;

  std::optional<int64_t> condition_id;
  int64_t display_order = 0;
  std::optional<int64_t> task_condition_id;
  std::optional<int64_t> score_condition_id;
  std::optional<int64_t> condition_user_id;
  std::optional<std::string> condition_user_name;  // name, else email (completed view only)
  std::optional<int64_t> task_id;
  std::optional<std::string> task_name;
  bool task_live_for_owner = false;
  std::optional<int64_t> project_id;
  std::optional<std::string> project_name;
  std::optional<double> required_points;
  std::optional<std::string> start_date;  // "YYYY-MM-DD"
};

// The board's live open wishes with their conditions, by wish id, display order, condition id.
// A condition without a user counts for the wish's author, else for its user.
platform::Result<std::vector<BoardWishRow>> selectOpenBoardWishes(
    pqxx::transaction_base& tx, int64_t board_id, const wishlist::BadRowHandler& on_bad_row);

// The board's live completed wishes (rejected ones included) with their conditions and each
// condition user's name, in the same order. A condition without a user counts for `viewer_id`.
platform::Result<std::vector<BoardWishRow>> selectCompletedBoardWishes(
    pqxx::transaction_base& tx, int64_t board_id, int64_t viewer_id,
    const wishlist::BadRowHandler& on_bad_row);

// The number of the board's live completed wishes, rejected ones included.
platform::Result<int64_t> countCompletedBoardWishes(pqxx::transaction_base& tx, int64_t board_id);

}  // namespace zentrik::boards

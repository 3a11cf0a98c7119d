#pragma once

#include <cstdint>
#include <pqxx/pqxx>
#include <vector>

#include "platform/result.h"
#include "wishlist/wishlist_model.h"
#include "wishlist/wishlist_reader.h"

namespace zentrik::boards {

// Reading the wishes of a wish board for one of its users (the viewer). Run on a transaction
// whose statements commit on their own (a pqxx::nontransaction): a failed read of one value is
// logged and the reading goes on, which an aborted pqxx::work would not allow.

// The board's open wishes, in no particular order. Each condition counts for its own user, else
// for the wish's author, else for the wish's user; a task condition shows only while its task is
// a live task of that owner. The lock state comes from the shown conditions; a locked wish
// carries its first locked condition and the locked count; the viewer's linked task and the
// count of the other uncompleted linked tasks are filled in. Fails only when the wishes cannot be
// read.
platform::Result<std::vector<wishlist::WishlistItem>> getWishlistItemsByBoard(
    pqxx::transaction_base& tx, int64_t board_id, int64_t viewer_id,
    wishlist::UnlockWeeksCache* cache = nullptr);

// The board's completed (and rejected) wishes in the order read, with their conditions as stored
// (no progress) and each condition user's name; a condition without a user counts for the viewer
// when deciding whether its task condition still shows. Fails when the wishes cannot be read.
platform::Result<std::vector<wishlist::WishlistItem>> getBoardCompletedItems(
    pqxx::transaction_base& tx, int64_t board_id, int64_t viewer_id);

}  // namespace zentrik::boards

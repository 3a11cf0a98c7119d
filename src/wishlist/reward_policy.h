#pragma once

#include <cstdint>
#include <pqxx/pqxx>

#include "core/app.h"

namespace zentrik::wishlist {

using core::App;

// The reward policy of a completed wish, applied to the other live tasks linked to it, whoever
// owns them: "personal" (also NULL) soft-deletes the task, "general" counts one completion without
// points, any other text does nothing. `completedTaskID` is left out (0: none). Failures are
// only logged. A task completion applies it inside its own transaction (each step under a
// savepoint); the completion route of a wish applies it in a transaction of its own.
void applyRewardPolicy(pqxx::transaction_base& tx, int64_t wishlist_item_id,
                       int64_t completed_task_id);
void processWishlistRewardPolicy(App& app, int64_t wishlist_item_id, int64_t completed_task_id);

}  // namespace zentrik::wishlist

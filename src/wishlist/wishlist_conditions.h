#pragma once

#include <cstdint>
#include <pqxx/pqxx>
#include <vector>

#include "platform/result.h"
#include "wishlist/wishlist_request.h"

namespace zentrik::wishlist {

// Writing the unlock conditions of a wish inside the caller's transaction; neither commits nor
// rolls back. A condition's display order is its `display_order`, else its position in the list
// (counted over every element, stored or not). Task conditions and point targets are shared rows,
// found or made by upsert.

// Inserts the usable conditions of `conditions` as `userID`'s conditions of a new wish: a task
// condition with a task, a point condition with project and required points; every other element
// is skipped. Condition ids are ignored and nothing is deleted. Errors: "error creating task
// condition: ...", "error linking task condition: ...", "error creating score condition: ...",
// "error linking score condition: ..." around the database's error.
platform::Status saveWishlistConditionsWithUserID(
    pqxx::transaction_base& tx, int64_t wishlist_item_id, int64_t user_id,
    const std::vector<UnlockConditionRequest>& conditions);

// Replaces `userID`'s conditions of a wish with `conditions`. Other owners' conditions stay: an
// element whose `id` names one of them is skipped. A task condition without a task, or a point
// condition without project or required points, fails the whole save ("task_id is required for
// task_completion", "project_id and required_points are required for project_points"); elements
// of any other type are skipped.
platform::Status saveWishlistConditions(pqxx::transaction_base& tx, int64_t wishlist_item_id,
                                        int64_t user_id,
                                        const std::vector<UnlockConditionRequest>& conditions);

// `conditions` without the task conditions naming a task of another user and the point
// conditions naming another user's project (ownership by id, deleted rows included), so nobody
// ties a wish to someone else's tasks or points, or reads their project names through it. A
// condition lacking the id is kept. A failed check leaves that condition out (logged). Run it on
// a transaction whose statements commit on their own, outside the write.
std::vector<UnlockConditionRequest> keepCallersConditions(
    pqxx::transaction_base& tx, int64_t user_id, std::vector<UnlockConditionRequest> conditions);

// The start date a condition stores: the text when given and not empty, else none (all time).
std::optional<std::string> storedStartDate(const UnlockConditionRequest& condition);

}  // namespace zentrik::wishlist

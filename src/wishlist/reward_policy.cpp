/*
 * Carries a wish's completion over to the tasks linked to it. The tasks are read first, then each
 * is soft-deleted or counted as completed by its own policy text. Every statement group runs under
 * its own savepoint, so the caller's transaction outlives a failed step; the App variant supplies
 * a transaction of its own around the same work.
 */
#include "wishlist/reward_policy.h"

#include <string>

#include "platform/db/pool.h"
#include "platform/db/savepoint.h"
#include "platform/log.h"
#include "wishlist/wish_actions_store.h"

namespace zentrik::wishlist {

using platform::logf;
using platform::Status;
using platform::db::underSavepoint;

void applyRewardPolicy(pqxx::transaction_base& tx, int64_t wishlist_item_id,
                       int64_t completedTaskID) {
  // A failed SELECT would otherwise abort the whole PostgreSQL transaction, and with it the
  // caller's earlier writes.
  auto tasks = underSavepoint(tx, [&](pqxx::transaction_base& t) {
    return selectLiveTasksOfWish(t, wishlist_item_id, completedTaskID,
                                 [](const std::string& e) { logf("Error scanning task: {}", e); });
  });
  if (!tasks) {
    logf("Error querying tasks for wishlist item {}: {}", wishlist_item_id, tasks.error().message);
    return;
  }
  for (const WishLinkedTask& t : *tasks) {
    // A NULL policy takes the same branch as "personal", so such a task is deleted, not skipped.
    const std::string policy = t.reward_policy.value_or("personal");
    if (policy == "personal") {
      auto soft_delete = [&](pqxx::transaction_base& step) {
        return softDeleteTaskById(step, t.id);
      };
      // One savepoint per task: if the second of three fails, the first stays changed and the
      // third is still tried.
      if (Status s = underSavepoint(tx, soft_delete); !s) {
        logf("Error deleting task {}: {}", t.id, s.error().message);
      } else {
        logf(
            "Task {} deleted because wishlist item {} was completed by another user (personal "
            "policy)",
            t.id, wishlist_item_id);
      }
    } else if (policy == "general") {
      auto count = [&](pqxx::transaction_base& step) { return countTaskCompletion(step, t.id); };
      if (Status s = underSavepoint(tx, count); !s) {
        logf("Error completing task {}: {}", t.id, s.error().message);
      } else {
        logf("Task {} completed automatically after wishlist item {} completion (general policy)",
             t.id, wishlist_item_id);
      }
    }
  }
}

void processWishlistRewardPolicy(App& app, int64_t wishlist_item_id, int64_t completedTaskID) {
  // Without a configured database this returns silently, before anything is logged.
  if (!app.DB) return;
  // Only a connection that cannot be lent (or a failed commit) fails here; the statements log
  // their own failures.
  Status s = app.DB->transaction(
      [&](pqxx::work& tx) { applyRewardPolicy(tx, wishlist_item_id, completedTaskID); });
  if (!s) {
    logf("Error querying tasks for wishlist item {}: {}", wishlist_item_id, s.error().message);
  }
}

}  // namespace zentrik::wishlist

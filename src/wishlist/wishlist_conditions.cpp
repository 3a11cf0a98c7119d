/*
 * Filters the unlock conditions of a request by ownership and saves them to a wish. Both save
 * functions first get the id of a task or score condition and then link it to the wish with
 * insertWishCondition. saveWishlistConditionsWithUserID only adds and skips incomplete entries,
 * while saveWishlistConditions first deletes the user's conditions and treats incomplete entries
 * as errors. Everything runs in the caller's transaction and stops at the first error, so undoing
 * earlier steps is up to whoever owns that transaction.
 */
#include "wishlist/wishlist_conditions.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/log.h"
#include "wishlist/wishlist_model.h"
#include "wishlist/wishlist_store.h"

namespace zentrik::wishlist {
namespace {

using platform::Result;
using platform::Status;

std::string optionalText(const std::optional<int64_t>& v) {
  return v ? std::to_string(*v) : "<nil>";
}

// An order given in the request wins, even 0; otherwise the index in the list is used, so the
// third condition gets 2.
int64_t displayOrderOf(const UnlockConditionRequest& c, size_t position) {
  return c.display_order ? *c.display_order : static_cast<int64_t>(position);
}

// Logs the failure under the operation's name and returns it behind `what`.
platform::Error failed(const char* what, platform::Error inner) {
  platform::logf("saveWishlistConditionsWithUserID: {}: {}", what, inner.message);
  return platform::wrap(std::string(what) + ": ", std::move(inner));
}

}  // namespace

// An empty date counts as no date, so both reach the store as nullopt.
std::optional<std::string> storedStartDate(const UnlockConditionRequest& c) {
  if (c.start_date && !c.start_date->empty()) return c.start_date;
  return std::nullopt;
}

// Takes the list by value and moves the kept entries out in their old order. Entries that drop out
// close the gap, so a later save numbers the rest by their new positions.
std::vector<UnlockConditionRequest> keepCallersConditions(
    pqxx::transaction_base& tx, int64_t user_id, std::vector<UnlockConditionRequest> conditions) {
  std::vector<UnlockConditionRequest> kept;
  for (UnlockConditionRequest& c : conditions) {
    // Starts as true so that an entry with another type, or without the id to check, passes
    // through; the save functions decide what becomes of it.
    Result<bool> own = true;
    if (c.type == kTaskCondition && c.task_id) {
      own = userHasTask(tx, *c.task_id, user_id);
    } else if (c.type == kPointCondition && c.project_id) {
      own = userHasProject(tx, *c.project_id, user_id);
    }
    if (!own) platform::logf("Error checking condition ownership: {}", own.error().message);
    // A failed lookup drops the condition just as a foreign task or project does, so ownership has
    // to be confirmed, not merely left undisproved.
    if (own && *own) kept.push_back(std::move(c));
  }
  return kept;
}

Status saveWishlistConditionsWithUserID(pqxx::transaction_base& tx, int64_t wishlist_item_id,
                                        int64_t user_id,
                                        const std::vector<UnlockConditionRequest>& conditions) {
  platform::logf("saveWishlistConditionsWithUserID: wishlistItemID={}, userID={}, conditions={}",
                 wishlist_item_id, user_id, conditions.size());
  for (size_t i = 0; i < conditions.size(); ++i) {
    const UnlockConditionRequest& c = conditions[i];
    const int64_t display_order = displayOrderOf(c, i);
    platform::logf(
        "saveWishlistConditionsWithUserID: processing condition {} - type='{}', taskID={}, "
        "projectID={}",
        i, c.type, optionalText(c.task_id), optionalText(c.project_id));
    // A points condition needs both project and required points, a task condition its task. An
    // entry that fits neither branch is skipped without an error, but its index still counts: with
    // the second of three skipped, the others get 0 and 2 by default.
    if (c.type == kPointCondition && c.project_id && c.required_points) {
      Result<int64_t> score =
          scoreConditionFor(tx, *c.project_id, *c.required_points, storedStartDate(c));
      if (!score) return failed("error creating score condition", std::move(score).error());
      Status linked =
          insertWishCondition(tx, wishlist_item_id, user_id, std::nullopt, *score, display_order);
      if (!linked) return failed("error linking score condition", std::move(linked).error());
    } else if (c.type == kTaskCondition && c.task_id) {
      Result<int64_t> task = taskConditionFor(tx, *c.task_id);
      if (!task) return failed("error creating task condition", std::move(task).error());
      Status linked =
          insertWishCondition(tx, wishlist_item_id, user_id, *task, std::nullopt, display_order);
      if (!linked) return failed("error linking task condition", std::move(linked).error());
    }
  }
  return {};
}

Status saveWishlistConditions(pqxx::transaction_base& tx, int64_t wishlist_item_id, int64_t user_id,
                              const std::vector<UnlockConditionRequest>& conditions) {
  // The callback can't stop the query, so it keeps the first unreadable row for the check
  // afterwards. That check comes before the delete, so such a row ends the save with nothing
  // changed.
  std::optional<platform::Error> bad_row;
  Result<std::vector<std::pair<int64_t, std::optional<int64_t>>>> existing =
      selectConditionOwners(tx, wishlist_item_id, [&](const std::string& e) {
        if (!bad_row) bad_row = platform::errorf("{}", e);
      });
  if (!existing) {
    return platform::wrap("error getting existing conditions: ", std::move(existing).error());
  }
  if (bad_row) return platform::wrap("error scanning existing condition: ", std::move(*bad_row));
  std::map<int64_t, int64_t> owner_of;
  for (const auto& [id, owner] : *existing) {
    // Rows without an owner stay out of the map, so naming one in a request never blocks the
    // insert below.
    if (owner) owner_of.emplace(id, *owner);
  }

  // The user's conditions are removed and written anew rather than compared, so an empty list
  // leaves the user with none.
  if (Status s = deleteUserConditions(tx, wishlist_item_id, user_id); !s) {
    return platform::wrap("error deleting user conditions: ", std::move(s).error());
  }

  for (size_t i = 0; i < conditions.size(); ++i) {
    const UnlockConditionRequest& c = conditions[i];
    const int64_t display_order = displayOrderOf(c, i);
    std::optional<int64_t> task_condition, score_condition;
    if (c.type == kTaskCondition) {
      // This return, like the later ones, comes after the delete. The caller must roll back on an
      // error to keep the earlier conditions.
      if (!c.task_id) return platform::errorf("task_id is required for task_completion");
      Result<int64_t> id = taskConditionFor(tx, *c.task_id);
      if (!id) return std::move(id).error();
      task_condition = *id;
    } else if (c.type == kPointCondition) {
      if (!c.project_id || !c.required_points) {
        return platform::errorf("project_id and required_points are required for project_points");
      }
      Result<int64_t> id =
          scoreConditionFor(tx, *c.project_id, *c.required_points, storedStartDate(c));
      if (!id) return std::move(id).error();
      score_condition = *id;
    } else {
      // An unknown or empty type is passed over without an error.
      continue;
    }
    if (c.id) {
      // A condition that belongs to someone else is not inserted again under this user: if id 12
      // is owned by user 5, a save by user 8 skips it. An id not found among the wish's rows is
      // treated as a new condition.
      auto it = owner_of.find(*c.id);
      if (it != owner_of.end() && it->second != user_id) continue;
    }
    // Exactly one of the two condition ids is set here, as every other path has returned or
    // continued.
    Status s = insertWishCondition(tx, wishlist_item_id, user_id, task_condition, score_condition,
                                   display_order);
    if (!s) return s;
  }
  return {};
}

}  // namespace zentrik::wishlist

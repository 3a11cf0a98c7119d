/*
 * Builds the open and completed wish lists of a board from joined rows, in which a wish appears
 * once for each of its conditions. Both views fold those rows into one item per wish, keeping the
 * order in which wishes first appear. The open view then adds progress, sorts the conditions,
 * derives the lock state and fills in linked tasks, in that order. Points and weeks go through a
 * cache that the caller may share.
 */
#include "boards/board_wishes_reader.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "boards/board_wishes_store.h"
#include "core/config.h"
#include "platform/log.h"
#include "platform/time.h"
#include "wishlist/unlock.h"
#include "wishlist/unlock_rules.h"
#include "wishlist/wishlist_reader.h"
#include "wishlist/wishlist_store.h"

namespace zentrik::boards {
namespace {

using platform::Result;
using wishlist::UnlockConditionDisplay;
using wishlist::WishlistItem;

// The wish's own keys, the same in both views.
WishlistItem wishFromRow(const BoardWishRow& row) {
  // An empty image path or group name is treated like NULL and leaves the field unset. A group
  // name of blanks is not empty and passes through.
  WishlistItem item;
  item.id = row.wish_id;
  item.name = row.name;
  item.price = row.price;
  if (row.image_path && !row.image_path->empty())
    item.image_url = wishlist::imageUrlForView(*row.image_path);
  item.link = row.link;
  if (row.group_name && !row.group_name->empty()) item.group_name = row.group_name;
  return item;
}

// The keys a condition shows in both views; progress comes on top in the open view.
UnlockConditionDisplay conditionFromRow(const BoardWishRow& row) {
  // Needs a row with `condition_id` set, as it is dereferenced untested; both views skip other
  // rows first. If both kinds of condition id are present the task wins, and with neither only the
  // id and order are filled.
  UnlockConditionDisplay c;
  c.id = *row.condition_id;
  c.display_order = row.display_order;
  if (row.task_condition_id) {
    c.type = wishlist::kTaskCondition;
    c.task_id = row.task_id;
    c.task_name = row.task_name;
  } else if (row.score_condition_id) {
    c.type = wishlist::kPointCondition;
    c.project_id = row.project_id;
    c.project_name = row.project_name;
    c.required_points = row.required_points;
    c.start_date = row.start_date;
  }
  return c;
}

// A shown condition of the open view with its progress, or nullopt when it is left out: a task
// condition whose task is no longer a live task of its owner holds nothing back.
std::optional<UnlockConditionDisplay> openCondition(pqxx::transaction_base& tx,
                                                    const BoardWishRow& row, int64_t owner,
                                                    wishlist::UnlockWeeksCache& cache) {
  if (row.task_condition_id && !row.task_live_for_owner) return std::nullopt;
  UnlockConditionDisplay c = conditionFromRow(row);
  c.user_id = owner;
  if (row.task_condition_id) {
    // Shown only while the task is live for its owner, so it is not done yet.
    c.task_completed = false;
  } else if (row.score_condition_id && row.project_id) {
    // Progress is counted for the condition's user, not the viewer. A failed read shows as 0
    // points and keeps the condition in the list.
    Result<double> points = cache.points(tx, *row.project_id, row.start_date, owner);
    c.current_points = points ? *points : 0;
    if (row.required_points) {
      c.weeks_text = wishlist::formatWeeksText(
          cache.weeks(tx, *row.project_id, *row.required_points, row.start_date, owner));
    }
  }
  return c;
}

// Needs sorted conditions, since the first locked one in list order is the one shown. With three
// conditions of which the second and third are locked, it stores the second, a count of 2 and 1
// more. A wish without conditions is unlocked.
void fillLockState(WishlistItem& item) {
  int64_t locked = 0;
  for (const UnlockConditionDisplay& c : item.unlock_conditions) {
    if (!wishlist::isConditionLocked(c)) continue;
    if (locked == 0) item.first_locked_condition = c;
    ++locked;
  }
  item.unlocked = locked == 0;
  if (locked > 0) {
    item.locked_conditions_count = locked;
    item.more_locked_conditions = locked - 1;
  }
}

}  // namespace

// `viewer_id` affects only the sorting of conditions and the linked tasks. `cache` may be null; a
// given one is left filled for the caller's later use.
Result<std::vector<WishlistItem>> getWishlistItemsByBoard(pqxx::transaction_base& tx,
                                                          int64_t board_id, int64_t viewer_id,
                                                          wishlist::UnlockWeeksCache* cache) {
  wishlist::UnlockWeeksCache own_cache;
  if (!cache) cache = &own_cache;
  Result<std::vector<BoardWishRow>> rows = selectOpenBoardWishes(
      tx, board_id,
      [](const std::string& e) { platform::logf("Error scanning wishlist item: {}", e); });
  if (!rows) return std::move(rows).error();

  // Collects what the loop below will ask the cache for. The filter and the choice of user must
  // match that loop and `openCondition`, or the prefetch would load points for the wrong keys.
  std::vector<wishlist::PointsTarget> targets;
  for (const BoardWishRow& row : *rows) {
    if (!row.condition_id || !row.item_owner_id || row.task_condition_id ||
        !row.score_condition_id || !row.project_id) {
      continue;
    }
    targets.push_back(wishlist::PointsTarget{*row.project_id, row.start_date,
                                             row.condition_user_id.value_or(*row.item_owner_id)});
  }
  cache->prefetch(tx, targets);

  std::vector<WishlistItem> items;
  std::unordered_map<int64_t, size_t> index;
  for (const BoardWishRow& row : *rows) {
    // Maps a wish to its position, not to a pointer, because `push_back` may move the items. Rows
    // for wishes 7, 9, 7 give positions 0, 1, 0, so both conditions of 7 land in one item even
    // when its rows are not adjacent.
    auto [it, created] = index.emplace(row.wish_id, items.size());
    if (created) items.push_back(wishFromRow(row));
    // Tested after the item is created, so a wish without conditions is still listed.
    if (!row.condition_id) continue;
    if (!row.item_owner_id) {
      platform::logf("Warning: item_owner_id is NULL for wishlist item {}, skipping condition",
                     row.wish_id);
      continue;
    }
    // A condition without a user of its own counts the progress of the wish's owner.
    const int64_t owner = row.condition_user_id.value_or(*row.item_owner_id);
    std::optional<UnlockConditionDisplay> c = openCondition(tx, row, owner, *cache);
    if (c) items[it->second].unlock_conditions.push_back(std::move(*c));
  }

  // Instants are written in TIMEZONE, the zone the database session reads them in.
  const platform::TimeZone zone = core::zoneOrUtc();
  for (WishlistItem& item : items) {
    // Sorting has to come before `fillLockState`, which takes the first locked condition in list
    // order.
    wishlist::sortUnlockConditions(tx, item.unlock_conditions, viewer_id, cache);
    fillLockState(item);
  }
  wishlist::fillLinkedTasks(tx, items, viewer_id, zone);
  return items;
}

// Conditions carry no progress or lock state here, and they stay in the order of the rows.
Result<std::vector<WishlistItem>> getBoardCompletedItems(pqxx::transaction_base& tx,
                                                         int64_t board_id, int64_t viewer_id) {
  Result<std::vector<BoardWishRow>> rows =
      selectCompletedBoardWishes(tx, board_id, viewer_id, [](const std::string& e) {
        platform::logf("Error scanning completed wishlist item: {}", e);
      });
  if (!rows) return std::move(rows).error();

  std::vector<WishlistItem> items;
  std::unordered_map<int64_t, size_t> index;
  for (const BoardWishRow& row : *rows) {
    auto [it, created] = index.emplace(row.wish_id, items.size());
    if (created) {
      WishlistItem item = wishFromRow(row);
      // Set for rejected wishes too, so `rejected` is what tells the two apart.
      item.completed = true;
      item.rejected = row.rejected;
      items.push_back(std::move(item));
    }
    if (!row.condition_id) continue;
    if (row.task_condition_id && !row.task_live_for_owner) continue;
    UnlockConditionDisplay c = conditionFromRow(row);
    // Stays empty when the condition has no user; unlike the open view, there is no fallback to
    // the wish's owner.
    c.user_id = row.condition_user_id;
    if (row.condition_user_id) c.user_name = row.condition_user_name;
    items[it->second].unlock_conditions.push_back(std::move(c));
  }
  return items;
}

}  // namespace zentrik::boards

/*
 * Turns rows of wishes joined with their conditions into the items a viewer sees, either as a
 * whole list or as one wish. Both readers take the same path: read the rows, prefetch points and
 * goals into the cache, build each condition from its row, ask the unlock rules for a verdict,
 * sort the conditions, and attach linked tasks. The cache is the state they share, and prefetch
 * has to run before conditions are built for its batch reads to replace single ones. A caller may
 * pass its own cache to carry figures over to later sorting; otherwise one lives for the call.
 * Access checking stands apart and uses no cache.
 */
#include "wishlist/wishlist_reader.h"

#include <chrono>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/config.h"
#include "platform/db/pool.h"
#include "platform/log.h"
#include "platform/time.h"
#include "wishlist/unlock.h"
#include "wishlist/unlock_rules.h"
#include "wishlist/wishlist_order.h"

namespace zentrik::wishlist {
namespace {

using platform::Error;
using platform::Result;

std::string rfc3339FromMicros(int64_t micros, platform::TimeZone zone) {
  return platform::formatRFC3339(platform::Instant(std::chrono::microseconds(micros)), zone);
}

// A start date that does not parse becomes no date at all, so the estimate behind the sort order
// still has something to work with. Because the date is part of the cache keys, such a condition
// is then looked up under "no date", not under its raw text.
std::optional<std::string> readableStartDate(const std::optional<std::string>& text) {
  if (!text || !platform::parseDate(*text)) return std::nullopt;
  return text;
}

// The one place that chooses between the cache and a direct calculation. Without a cache each call
// works the estimate out again, which is why the readers always pass one on.
double estimate(pqxx::transaction_base& tx, UnlockWeeksCache* cache, int64_t project_id,
                double required, const std::optional<std::string>& start, int64_t owner) {
  if (cache) return cache->weeks(tx, project_id, required, start, owner);
  return calculateProjectUnlockWeeks(tx, project_id, required, start, owner);
}

// Copies only the fields both readers treat alike. The image is left to the callers, because the
// list gives the stored path and the single view a path made for display. An empty group name is
// treated as no group.
WishlistItem wishFromRow(const WishConditionRow& row) {
  WishlistItem item;
  item.id = row.wish_id;
  item.name = row.name;
  item.completed = row.completed;
  item.rejected = row.rejected;
  item.price = row.price;
  item.link = row.link;
  if (row.group_name && !row.group_name->empty()) item.group_name = row.group_name;
  return item;
}

// A condition as shown, with its progress, or nullopt when it is hidden: a task condition whose
// task is no longer a live task of its owner holds nothing back and is not shown. `met` tells
// whether the condition is known to be met (a failed read of the points counts as unmet).
struct ShownCondition {
  UnlockConditionDisplay display;
  // Only a point condition can set this; for a task condition or a row with neither link it stays
  // false.
  bool met = false;
};

// Needs a row with a condition id, since the id is dereferenced unchecked; both callers skip rows
// without one. The task link is tested before the point link, so a row carrying both is shown as a
// task condition. pointsTargetsOf applies the same precedence and the two must stay in step, or
// prefetch reads figures for conditions that are never shown as point conditions.
std::optional<ShownCondition> conditionFromRow(pqxx::transaction_base& tx,
                                               const WishConditionRow& row, int64_t default_owner,
                                               bool with_next_show_at, platform::TimeZone zone,
                                               UnlockWeeksCache* cache) {
  ShownCondition shown;
  UnlockConditionDisplay& c = shown.display;
  c.id = *row.condition_id;
  c.display_order = row.display_order;
  const int64_t owner = row.condition_user_id.value_or(default_owner);
  c.user_id = owner;

  if (row.task_condition_id) {
    // Hidden only when there is a task id whose task is not live for the owner. A task condition
    // with no task id is still shown, with its completion left unset.
    if (row.task_id && !row.task_live_for_owner) return std::nullopt;
    c.type = kTaskCondition;
    c.task_id = row.task_id;
    c.task_name = row.task_name;
    // A shown task condition names a live task of its owner, so it is not done yet; without a
    // task row there is nothing to tell.
    if (row.task_id) c.task_completed = false;
    if (with_next_show_at && row.task_next_show_at_micros) {
      c.task_next_show_at = rfc3339FromMicros(*row.task_next_show_at_micros, zone);
    }
    return shown;
  }
  if (row.score_condition_id) {
    c.type = kPointCondition;
    c.project_id = row.project_id;
    c.project_name = row.project_name;
    c.required_points = row.required_points;
    c.start_date = row.start_date;
    if (row.project_id) {
      Result<double> points =
          cache ? cache->points(tx, *row.project_id, row.start_date, owner)
                : calculateProjectPointsFromDate(tx, *row.project_id, row.start_date, owner);
      // A failed read shows 0 points, but `met` on the next line tests the result itself, so a
      // requirement of 0 is not taken as met merely because the read failed.
      c.current_points = points ? *points : 0;
      // Reaching the requirement exactly is enough: 100 points of 100 is met, 99.5 is not. Without
      // required points the condition is never known to be met.
      shown.met = points && row.required_points && *points >= *row.required_points;
      if (row.required_points) {
        c.weeks_text = formatWeeksText(
            estimate(tx, cache, *row.project_id, *row.required_points, row.start_date, owner));
      }
    }
    return shown;
  }
  return shown;  // neither link: only id, order and owner
}

}  // namespace

// May be called again on the same cache: targets already held are skipped, and duplicates within
// one call are read once. Points are keyed by project, start date and owner, goals by project and
// owner only, so two conditions on one project with different start dates need two sums but one
// goal.
void UnlockWeeksCache::prefetch(pqxx::transaction_base& tx,
                                const std::vector<PointsTarget>& targets) {
  std::vector<PointsTarget> unread;
  std::vector<std::pair<int64_t, int64_t>> goals;
  std::set<PointsTarget> seen;
  std::set<std::pair<int64_t, int64_t>> seen_goals;
  for (const PointsTarget& t : targets) {
    if (points_.count(t) || !seen.insert(t).second) continue;
    unread.push_back(t);
    const std::pair<int64_t, int64_t> key{t.project_id, t.owner_id};
    if (!goals_.count(key) && seen_goals.insert(key).second) goals.push_back(key);
  }
  // Goals are collected only beside an unread target, so with nothing unread there is no goal to
  // read either.
  if (unread.empty()) return;
  Result<std::vector<double>> sums = sumTargetPoints(tx, unread);
  if (!sums) return;
  // Pairs sums with targets by position, so sumTargetPoints has to return one sum per target in
  // the order given. The sums are stored before the goals are read and stay usable if that second
  // read fails.
  for (size_t i = 0; i < unread.size(); ++i) points_.emplace(unread[i], (*sums)[i]);
  if (goals.empty()) return;
  Result<std::map<std::pair<int64_t, int64_t>, double>> read = currentWeekGoalsOf(tx, goals);
  if (!read) return;
  for (const auto& key : goals) {
    auto it = read->find(key);
    // A project without a goal row is stored as an empty value instead of being left out. That
    // lets weeks() tell "read, and there is no goal" (unknown estimate) from "not read" (ask the
    // database).
    goals_.emplace(key, it != read->end() ? std::optional<double>(it->second) : std::nullopt);
  }
}

// A miss is read from the database and not stored, so asking again for a target that was not
// prefetched costs another statement. Only weeks() remembers what it had to work out.
Result<double> UnlockWeeksCache::points(pqxx::transaction_base& tx, int64_t project_id,
                                        const std::optional<std::string>& start_date,
                                        int64_t owner_id) {
  auto it = points_.find(PointsTarget{project_id, start_date, owner_id});
  if (it != points_.end()) return it->second;
  return calculateProjectPointsFromDate(tx, project_id, start_date, owner_id);
}

double UnlockWeeksCache::weeks(pqxx::transaction_base& tx, int64_t project_id,
                               double required_points, const std::optional<std::string>& start_date,
                               int64_t owner_id) {
  auto key = std::make_tuple(project_id, required_points, start_date, owner_id);
  auto it = weeks_.find(key);
  if (it != weeks_.end()) return it->second;
  double w = 0;
  auto points = points_.find(PointsTarget{project_id, start_date, owner_id});
  auto goal = goals_.find({project_id, owner_id});
  // Both figures must have been read; with only one of them the whole estimate is left to the
  // direct calculation.
  if (points != points_.end() && goal != goals_.end()) {
    // calculateProjectUnlockWeeks on figures already read.
    const double remaining = required_points - points->second;
    // With 100 points required, 40 gathered and a weekly goal of 20, 60 remain and the estimate is
    // 3 weeks. The goal is tested before dividing, so a missing, zero or negative one gives the
    // unknown estimate and never a division by zero.
    if (remaining <= 0) {
      w = 0;
    } else if (!goal->second || *goal->second <= 0) {
      w = kUnlockWeeksUnknown;
    } else {
      w = remaining / *goal->second;
    }
  } else {
    w = calculateProjectUnlockWeeks(tx, project_id, required_points, start_date, owner_id);
  }
  // Stores results of either branch, including the unknown estimate. The key holds the required
  // points too, so two conditions that differ only in their requirement do not share an entry.
  weeks_.emplace(std::move(key), w);
  return w;
}

double getConditionUnlockWeeks(pqxx::transaction_base& tx, int64_t user_id,
                               const UnlockConditionDisplay& c, UnlockWeeksCache* cache) {
  if (c.type != kPointCondition) return 0;
  if (!c.project_id || !c.required_points) return kUnlockWeeksUnknown;
  return estimate(tx, cache, *c.project_id, *c.required_points, readableStartDate(c.start_date),
                  c.user_id.value_or(user_id));
}

void sortUnlockConditions(pqxx::transaction_base& tx,
                          std::vector<UnlockConditionDisplay>& conditions, int64_t user_id,
                          UnlockWeeksCache* cache) {
  sortUnlockConditionsBy(conditions, [&](const UnlockConditionDisplay& c) {
    return getConditionUnlockWeeks(tx, user_id, c, cache);
  });
}

double calculateLockedSortValue(pqxx::transaction_base& tx, int64_t /*userID*/,
                                const WishlistItem& item, UnlockWeeksCache* cache) {
  // The outer optional says whether the read was tried, the Result inside whether it worked. A
  // failure is kept as well, so several conditions without an owner cause one statement, not one
  // each.
  std::optional<Result<int64_t>> wish_owner;  // read once, when a condition needs it
  return lockedSortValueFrom(item, [&](const UnlockConditionDisplay& c) -> std::optional<double> {
    int64_t owner = 0;
    if (c.user_id) {
      owner = *c.user_id;
    } else {
      if (!wish_owner) wish_owner = selectWishOwner(tx, item.id);
      if (!*wish_owner) {
        platform::logf("Error getting wishlist item owner for item {}: {}", item.id,
                       wish_owner->error().message);
        return std::nullopt;
      }
      owner = **wish_owner;
    }
    if (!c.project_id) return std::nullopt;
    // Required points are dereferenced without a test because lockedSortValueFrom asks only about
    // conditions that have them.
    return estimate(tx, cache, *c.project_id, *c.required_points, readableStartDate(c.start_date),
                    owner);
  });
}

std::vector<PointsTarget> pointsTargetsOf(const std::vector<WishConditionRow>& rows,
                                          std::optional<int64_t> default_owner) {
  std::vector<PointsTarget> out;
  for (const WishConditionRow& row : rows) {
    if (!row.condition_id || row.task_condition_id || !row.score_condition_id || !row.project_id) {
      continue;
    }
    // The owner must come out the same as the one conditionFromRow uses, or the prefetched sums
    // are stored under keys nobody looks up. The list passes its user as default, while the single
    // view passes none and gets the wish's user.
    const int64_t owner = row.condition_user_id.value_or(default_owner.value_or(row.wish_user_id));
    out.push_back(PointsTarget{*row.project_id, row.start_date, owner});
  }
  return out;
}

void fillLinkedTasks(pqxx::transaction_base& tx, std::vector<WishlistItem>& items, int64_t viewer,
                     platform::TimeZone zone) {
  if (items.empty()) return;
  std::vector<int64_t> ids;
  for (const WishlistItem& item : items) ids.push_back(item.id);
  // Both reads cover all wishes at once and their results are examined per wish below, so one
  // failed statement is logged for each wish. The two are independent: the linked task can be
  // filled in while the count fails, and the other way round.
  Result<std::map<int64_t, LinkedTaskRow>> linked = selectLinkedTasks(tx, ids, viewer);
  Result<std::vector<std::pair<int64_t, int64_t>>> open = selectUncompletedLinkedTasks(tx, ids);
  for (WishlistItem& item : items) {
    if (!linked) {
      platform::logf("Error loading linked task for wishlist {}: {}", item.id,
                     linked.error().message);
    } else if (auto it = linked->find(item.id); it != linked->end()) {
      const LinkedTaskRow& t = it->second;
      LinkedTask task{t.id, t.name, t.completed, std::nullopt, t.user_id};
      if (t.next_show_at_micros) {
        task.next_show_at = rfc3339FromMicros(*t.next_show_at_micros, zone);
      }
      item.linked_task = std::move(task);
    }
    if (!open) {
      platform::logf("Error counting tasks for wishlist {}: {}", item.id, open.error().message);
      item.tasks_count = 0;
      continue;
    }
    int64_t count = 0;
    for (const auto& [wish, task] : *open) {
      // The task already shown as the linked one is not counted again. With open tasks 11, 12 and
      // 13 and linked task 11 the count is 2; if no linked task is set, it is 3.
      if (wish == item.id && !(item.linked_task && item.linked_task->id == task)) ++count;
    }
    item.tasks_count = count;
  }
}

Result<std::vector<WishlistItem>> getWishlistItemsWithConditions(pqxx::transaction_base& tx,
                                                                 int64_t user_id,
                                                                 bool include_completed,
                                                                 UnlockWeeksCache* cache) {
  UnlockWeeksCache own_cache;
  if (!cache) cache = &own_cache;
  std::optional<std::string> bad_row;
  Result<std::vector<WishConditionRow>> rows =
      selectWishesWithConditions(tx, user_id, include_completed, [&](const std::string& e) {
        if (!bad_row) bad_row = e;
      });
  if (!rows) return std::move(rows).error();
  // One unreadable row fails the whole list, although the statement itself succeeded; the first
  // message is the one reported. The single view instead hands bad rows to its caller's handler.
  if (bad_row) return platform::errorf("{}", *bad_row);

  cache->prefetch(tx, pointsTargetsOf(*rows, user_id));
  const platform::TimeZone zone = core::zoneOrUtc();
  std::vector<WishlistItem> items;
  std::vector<std::set<int64_t>> met;  // per wish, the ids of its conditions known to be met
  std::unordered_map<int64_t, size_t> index;
  for (const WishConditionRow& row : *rows) {
    // The size before the push is the new wish's position, and `created` is true only for the
    // first row of a wish. Rows for wishes 8, 8, 5 give positions 0, 0, 1, and the rows of one
    // wish need not be adjacent. `items` and `met` grow together so that one position serves both.
    auto [it, created] = index.emplace(row.wish_id, items.size());
    if (created) {
      WishlistItem item = wishFromRow(row);
      item.image_url = row.image_path;
      items.push_back(std::move(item));
      met.emplace_back();
    }
    // A wish without conditions still has a row, so it has been added above before this skip.
    if (!row.condition_id) continue;
    std::optional<ShownCondition> c = conditionFromRow(tx, row, user_id, false, zone, cache);
    if (!c) continue;
    if (c->met || (c->display.task_completed && *c->display.task_completed)) {
      met[it->second].insert(c->display.id);
    }
    items[it->second].unlock_conditions.push_back(std::move(c->display));
  }

  std::vector<int64_t> ids;
  for (const WishlistItem& item : items) ids.push_back(item.id);
  // The verdict comes from the unlock rules, not from the `met` sets, which serve only to pick and
  // count the locked conditions. Passing the cache's points lets the rules use the same sums as
  // the figures shown.
  std::map<int64_t, Result<bool>> verdicts = checkWishlistUnlocks(
      tx, ids, user_id,
      [&](int64_t project_id, const std::optional<std::string>& start, int64_t owner) {
        return cache->points(tx, project_id, start, owner);
      });
  for (size_t i = 0; i < items.size(); ++i) {
    WishlistItem& item = items[i];
    const Result<bool>& unlocked = verdicts.at(item.id);
    if (!unlocked) {
      platform::logf("Error checking unlock for wishlist {}: {}", item.id,
                     unlocked.error().message);
    }
    // A failed check counts as locked.
    item.unlocked = unlocked && *unlocked;

    // Has to come before the loop below, which takes the first unmet condition in shown order as
    // the first locked one.
    sortUnlockConditions(tx, item.unlock_conditions, user_id, cache);

    if (!item.unlocked && !item.completed) {
      int64_t unmet = 0;
      for (const UnlockConditionDisplay& c : item.unlock_conditions) {
        if (met[i].count(c.id)) continue;
        if (unmet == 0) item.first_locked_condition = c;
        ++unmet;
      }
      // With 3 unmet conditions the count is 3 and "more" is 2, the first being shown by itself.
      // If a locked wish has no unmet condition among those shown, all three fields stay unset.
      if (unmet > 0) {
        item.locked_conditions_count = unmet;
        item.more_locked_conditions = unmet - 1;
      }
    }
  }
  fillLinkedTasks(tx, items, user_id, zone);
  return items;
}

// Goes from the wish's own user to the board's owner to its members, stopping at the first answer,
// so a user's own wish needs one statement. A refusal is a successful result with `allowed` false,
// and still carries the wish's user and board.
Result<WishlistAccess> checkWishlistAccess(pqxx::transaction_base& tx, int64_t wishlist_id,
                                           int64_t user_id) {
  Result<std::optional<WishPlacement>> placement = selectLiveWishPlacement(tx, wishlist_id);
  if (!placement) return std::move(placement).error();
  if (!*placement) {
    return platform::errorOfKind(platform::ErrorKind::kNotFound, "no rows in result set");
  }
  WishlistAccess access{false, (*placement)->user_id, (*placement)->board_id};
  if (user_id == access.item_user_id) {
    access.allowed = true;
    return access;
  }
  if (!access.board_id) return access;
  Result<std::optional<int64_t>> owner = selectLiveWishBoardOwner(tx, *access.board_id);
  // A failed read and a board that is not live both end here as a refusal, not an error.
  if (!owner || !*owner) return access;
  if (**owner == user_id) {
    access.allowed = true;
    return access;
  }
  Result<bool> member = isWishBoardMember(tx, *access.board_id, user_id);
  access.allowed = member && *member;
  return access;
}

Result<std::optional<WishlistItem>> readWishlistItemForViewer(pqxx::transaction_base& tx,
                                                              int64_t wish_id, int64_t viewer_id,
                                                              const WishViewOptions& options,
                                                              UnlockWeeksCache* cache) {
  UnlockWeeksCache own_cache;
  if (!cache) cache = &own_cache;
  Result<std::vector<WishConditionRow>> rows =
      selectWishWithConditions(tx, wish_id, options.on_bad_row);
  if (!rows) return std::move(rows).error();
  if (rows->empty()) return std::optional<WishlistItem>();

  cache->prefetch(tx, pointsTargetsOf(*rows, std::nullopt));
  const platform::TimeZone zone = core::zoneOrUtc();
  const WishConditionRow& first = rows->front();
  WishlistItem item = wishFromRow(first);
  if (first.image_path && !first.image_path->empty()) {
    item.image_url = imageUrlForView(*first.image_path);
  }
  for (const WishConditionRow& row : *rows) {
    if (!row.condition_id) continue;
    std::optional<ShownCondition> c =
        conditionFromRow(tx, row, first.wish_user_id, options.task_next_show_at, zone, cache);
    if (c) item.unlock_conditions.push_back(std::move(c->display));
  }

  // A wish with no shown conditions counts as unlocked, and a condition of neither kind does not
  // lock it. This is a provisional answer that stands only if the rules' verdict below fails.
  item.unlocked = true;
  for (const UnlockConditionDisplay& c : item.unlock_conditions) {
    if (c.type == kTaskCondition && !c.task_completed.value_or(false)) {
      item.unlocked = false;
      break;
    }
    // A missing figure on either side counts as not reached, so a point condition without required
    // points keeps the wish locked here.
    if (c.type == kPointCondition &&
        (!c.current_points || !c.required_points || *c.current_points < *c.required_points)) {
      item.unlocked = false;
      break;
    }
  }
  // The map of verdicts is a temporary, so the result is copied out of it within this statement;
  // binding a reference instead would dangle.
  Result<bool> verdict =
      checkWishlistUnlocks(
          tx, {wish_id}, viewer_id,
          [&](int64_t project_id, const std::optional<std::string>& start, int64_t owner) {
            return cache->points(tx, project_id, start, owner);
          })
          .at(wish_id);
  if (verdict) item.unlocked = *verdict;

  sortUnlockConditions(tx, item.unlock_conditions, viewer_id, cache);
  // fillLinkedTasks works on a list, so the wish is moved into a list of one. From here on `item`
  // is moved from and only `one` may be used.
  std::vector<WishlistItem> one{std::move(item)};
  if (options.linked_tasks) fillLinkedTasks(tx, one, viewer_id, zone);
  return std::optional<WishlistItem>(std::move(one.front()));
}

std::string imageUrlForView(const std::string& path) {
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. Any other path gets the suffix: "img/a.png" at second 1000 becomes "img/a.png?t=1000".
  if (path.rfind("http", 0) == 0) return path;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return path + "?t=" + std::to_string(seconds);
}

}  // namespace zentrik::wishlist

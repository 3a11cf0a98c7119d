#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "wishlist/wishlist_model.h"

namespace zentrik::wishlist {

// The orders in which wishes and their conditions are shown, and the choice of wishes shown
// beside the week's progress. Nothing here reads the database: the estimates come in through
// callbacks, so the readers decide how often they are computed.

// The sort value of a wish that has no point condition (or no condition at all): above the
// unreachable estimate, so such wishes come last among the locked ones.
inline constexpr double kNoPointConditionSortValue = 999999;

// Whether `a` is shown before `b` inside one wish: locked conditions first; then task conditions,
// point conditions, and rows with neither link; tasks by name, locked point conditions by their
// estimate and then project name, met ones by project name; ids last. `a_weeks` and `b_weeks` are
// the estimates, looked at only when both are locked point conditions.
bool unlockConditionBefore(const UnlockConditionDisplay& a, double a_weeks,
                           const UnlockConditionDisplay& b, double b_weeks);

// Sorts one wish's shown conditions by unlockConditionBefore; `weeks` is asked once for each
// locked point condition.
void sortUnlockConditionsBy(std::vector<UnlockConditionDisplay>& conditions,
                            const std::function<double(const UnlockConditionDisplay&)>& weeks);

// The locked sort value of a wish from the estimates of its point conditions. `estimate` is
// asked for each point condition that has required points and gives nullopt for one it could
// not look at. Without any point condition the value is kNoPointConditionSortValue; when no
// estimate differs from 0 it is 0; otherwise the largest estimate strictly between 0 and the
// unknown estimate, or 0 when none lies there.
double lockedSortValueFrom(
    const WishlistItem& item,
    const std::function<std::optional<double>(const UnlockConditionDisplay&)>& estimate);

// Whether the wish waits for a task: a shown task condition not reported completed.
bool hasOpenTaskCondition(const WishlistItem& item);

// The personal list's order: `unlocked` by price (none counts 0) then id; `locked` first the
// wishes without an open task condition, then the others, each by `sort_value` then id.
// `sort_value` is asked once per locked wish.
void orderOpenWishes(std::vector<WishlistItem> items,
                     const std::function<double(const WishlistItem&)>& sort_value,
                     WishlistResponse& out);

// The completed list's order: the completed wishes, highest price first (none counts 0); equal
// prices keep their given order.
std::vector<WishlistItem> orderCompletedWishes(std::vector<WishlistItem> items);

// The wishes shown beside the week's progress, ready ones (`is_ready` set) first. A project
// missing from `projectMinGoalScores` counts as having the minimum goal 0. Logs each decision.
std::vector<WishlistItem> filterWishesForWeekProgress(
    const std::vector<WishlistItem>& wishes,
    const std::map<int64_t, double>& project_min_goal_scores);

}  // namespace zentrik::wishlist

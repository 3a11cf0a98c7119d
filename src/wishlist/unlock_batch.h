#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace zentrik::wishlist {

// The unlock rule over many wishes at once: the lists read the figures of all their wishes in a
// fixed number of statements, however many wishes, conditions and projects they hold, and apply
// the same rule as the one-wish readers of unlock.h.

// A wish's condition as the unlock rule reads it.
struct UnlockConditionRow {
  int64_t id = 0;
  std::optional<int64_t> task_condition_id;
  std::optional<int64_t> score_condition_id;
  std::optional<int64_t> owner_id;
  std::optional<int64_t> task_id;
  std::optional<int64_t> project_id;
  std::optional<double> required_points;
  std::optional<std::string> start_date;
};

// Where a result holds the condition columns, looked up by name once per result: id,
// task_condition_id, score_condition_id, owner_id, task_id, project_id, required_points and
// start_date (as text).
struct UnlockConditionColumns {
  explicit UnlockConditionColumns(const pqxx::result& rows);
  pqxx::row::size_type id, task_condition_id, score_condition_id, owner_id, task_id, project_id,
      required_points, start_date;
};

// The condition of one row of such a result. A row that does not read is its error.
platform::Result<UnlockConditionRow> readUnlockConditionRow(const pqxx::row& row,
                                                            const UnlockConditionColumns& at);

using TaskLiveFn = std::function<platform::Result<bool>(int64_t task_id, int64_t owner_id)>;
using PointsFn = std::function<platform::Result<double>(
    int64_t project_id, const std::optional<std::string>& start_date, int64_t owner_id)>;

// Whether every condition is met (checkWishlistUnlock's rule) over rows already read, in their
// order: each counts for its own owner or else `userID`; the first broken row is the error.
platform::Result<bool> unlockVerdict(const std::vector<platform::Result<UnlockConditionRow>>& rows,
                                     int64_t user_id, const TaskLiveFn& task_live,
                                     const PointsFn& points);

// The verdict of each wish, from its conditions and the live tasks they name, read in one
// statement each; the points come from `points`. A failed read is every wish's error.
std::map<int64_t, platform::Result<bool>> checkWishlistUnlocks(pqxx::transaction_base& tx,
                                                               const std::vector<int64_t>& wish_ids,
                                                               int64_t user_id,
                                                               const PointsFn& points);

// What a point condition counts: an owner's points on a project from a start date on.
struct PointsTarget {
  int64_t project_id = 0;
  std::optional<std::string> start_date;
  int64_t owner_id = 0;
  friend auto operator<=>(const PointsTarget&, const PointsTarget&) = default;
};

// calculateProjectPointsFromDate of every target, in one statement, in the targets' order. Where
// a target's (project, owner) pair has no current running totals of its points, they are taken
// afterwards (refreshPointTotals), so that later requests read them.
platform::Result<std::vector<double>> sumTargetPoints(pqxx::transaction_base& tx,
                                                      const std::vector<PointsTarget>& targets);

// Takes the running point totals of each (project id, owner id) pair in one statement, under a
// savepoint: a failure is only logged, and the sums stay node by node until a later request
// takes them.
void refreshPointTotals(pqxx::transaction_base& tx,
                        const std::vector<std::pair<int64_t, int64_t>>& pairs);

// The current ISO week's minimum goal for each (project id, owner id) pair whose project belongs
// to that owner, in one statement; pairs without such a goal are absent.
platform::Result<std::map<std::pair<int64_t, int64_t>, double>> currentWeekGoalsOf(
    pqxx::transaction_base& tx, const std::vector<std::pair<int64_t, int64_t>>& project_owners);

}  // namespace zentrik::wishlist

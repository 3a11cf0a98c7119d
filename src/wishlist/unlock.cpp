#include "wishlist/unlock.h"

#include <vector>

#include "platform/db/pool.h"
#include "platform/log.h"
#include "wishlist/unlock_batch.h"

namespace zentrik::wishlist {
namespace {

using platform::Error;
using platform::Result;

// Both sides of the join must belong to the user: points written under someone else's project
// of the same name never count.
constexpr const char* kSumProjectPoints = R"sql(
  SELECT COALESCE(SUM(n.score), 0)
  FROM nodes n
  JOIN projects p ON p.id = n.project_id
  WHERE n.project_id = $1 AND n.user_id = $2 AND p.user_id = $2)sql";

// The start date's first instant in the session's zone (TIMEZONE) bounds the range, so the index
// on the node's instant serves it; PostgreSQL reads the date, which may come as a request's text.
constexpr const char* kSumProjectPointsFromDate = R"sql(
  SELECT COALESCE(SUM(n.score), 0)
  FROM nodes n
  JOIN projects p ON p.id = n.project_id
  WHERE n.project_id = $1 AND n.user_id = $2 AND p.user_id = $2
    AND n.created_date >= $3::date::timestamptz)sql";

// The session runs in TIMEZONE, so CURRENT_DATE is today's date there.
constexpr const char* kSelectMinGoalCurrentWeek = R"sql(
  SELECT min_goal_score
  FROM weekly_goals
  WHERE project_id = $1
    AND goal_year = EXTRACT(ISOYEAR FROM CURRENT_DATE)::integer
    AND goal_week = EXTRACT(WEEK FROM CURRENT_DATE)::integer)sql";

// The estimate's goal, read only for a project of the user whose points it counts: any signed-in
// user may name any project id, and a weeks text would otherwise reveal another user's goal.
constexpr const char* kSelectOwnMinGoalCurrentWeek = R"sql(
  SELECT wg.min_goal_score
  FROM weekly_goals wg
  JOIN projects p ON p.id = wg.project_id
  WHERE wg.project_id = $1 AND p.user_id = $2
    AND wg.goal_year = EXTRACT(ISOYEAR FROM CURRENT_DATE)::integer
    AND wg.goal_week = EXTRACT(WEEK FROM CURRENT_DATE)::integer)sql";

constexpr const char* kSelectWishConditions = R"sql(
  SELECT wc.id, wc.display_order, wc.task_condition_id, wc.score_condition_id,
         wc.user_id AS owner_id, tc.task_id, sc.project_id, sc.required_points,
         sc.start_date::text AS start_date
  FROM wishlist_conditions wc
  LEFT JOIN task_conditions tc ON tc.id = wc.task_condition_id
  LEFT JOIN score_conditions sc ON sc.id = wc.score_condition_id
  WHERE wc.wishlist_item_id = $1
  ORDER BY wc.display_order, wc.id)sql";

constexpr const char* kSelectLiveTaskOfOwner = R"sql(
  SELECT 1 FROM tasks WHERE id = $1 AND user_id = $2 AND deleted = FALSE)sql";

Result<double> sumPoints(pqxx::transaction_base& tx, int64_t project_id,
                         const std::optional<std::string>& start_date, int64_t user_id) {
  try {
    pqxx::result r =
        start_date ? tx.exec_params(kSumProjectPointsFromDate, project_id, user_id, *start_date)
                   : tx.exec_params(kSumProjectPoints, project_id, user_id);
    return r.at(0).at(0).as<double>();
  } catch (const std::exception& e) {
    return platform::db::errorFromException(e);
  }
}

// The current week's goal by `query`, which takes the project id and then `more`.
template <typename... More>
Result<double> readMinGoal(pqxx::transaction_base& tx, const char* query, int64_t project_id,
                           const More&... more) {
  try {
    pqxx::result r = tx.exec_params(query, project_id, more...);
    if (r.empty()) {
      return platform::errorf("min_goal_score not found for project {} (current week)", project_id);
    }
    return r[0][0].as<double>();
  } catch (const std::exception& e) {
    return platform::db::errorFromException(e);
  }
}

// Runs `fn` on a pooled connection. `ran` tells the caller whether `fn` got that far, so a
// failure to lend a connection can be logged where `fn` would have logged its own.
template <typename F>
auto onPool(App& app, bool& ran, F&& fn) {
  using R = std::invoke_result_t<F, pqxx::transaction_base&>;
  // `ran` stays false on this path, which is how the callers know that `fn` had no chance to log.
  // R has to be a Result type, since the error is returned through it.
  if (!app.DB) return R(platform::errorf("database not configured"));
  return app.DB->exec([&](pqxx::nontransaction& tx) -> R {
    // Set before `fn` starts, so an error returned by `fn` counts as one it has already dealt with
    // and is not logged twice.
    ran = true;
    return fn(tx);
  });
}

}  // namespace

Result<double> calculateProjectPointsFromDate(pqxx::transaction_base& tx, int64_t project_id,
                                              const std::optional<std::string>& start_date,
                                              int64_t user_id) {
  Result<double> points = sumPoints(tx, project_id, start_date, user_id);
  if (!points) {
    platform::logf("Error calculating project points from date: {}", points.error().message);
    return std::move(points).error();
  }
  return points;
}

Result<double> calculateProjectPointsFromDate(App& app, int64_t projectID,
                                              const std::optional<std::string>& startDate,
                                              int64_t userID) {
  bool ran = false;
  Result<double> points = onPool(app, ran, [&](pqxx::transaction_base& tx) {
    return calculateProjectPointsFromDate(tx, projectID, startDate, userID);
  });
  // Once the inner version has run it has logged its own failure; only a failure to get a
  // connection is still unlogged here.
  if (!points && !ran) {
    platform::logf("Error calculating project points from date: {}", points.error().message);
  }
  return points;
}

Result<double> getProjectMinGoalScoreCurrentWeek(pqxx::transaction_base& tx, int64_t project_id) {
  return readMinGoal(tx, kSelectMinGoalCurrentWeek, project_id);
}

Result<double> getProjectMinGoalScoreCurrentWeek(App& app, int64_t project_id) {
  bool ran = false;
  return onPool(app, ran, [&](pqxx::transaction_base& tx) {
    return getProjectMinGoalScoreCurrentWeek(tx, project_id);
  });
}

double calculateProjectUnlockWeeks(pqxx::transaction_base& tx, int64_t project_id,
                                   double required_points,
                                   const std::optional<std::string>& start_date, int64_t user_id) {
  Result<double> points = calculateProjectPointsFromDate(tx, project_id, start_date, user_id);
  if (!points) {
    platform::logf("Error calculating project points for project {}, user {}: {}", project_id,
                   user_id, points.error().message);
    return kUnlockWeeksUnknown;
  }
  const double remaining = required_points - *points;
  if (remaining <= 0) return 0;
  Result<double> goal = readMinGoal(tx, kSelectOwnMinGoalCurrentWeek, project_id, user_id);
  if (!goal || *goal <= 0) return kUnlockWeeksUnknown;
  return remaining / *goal;
}

double calculateProjectUnlockWeeks(App& app, int64_t projectID, double required_points,
                                   const std::optional<std::string>& startDate, int64_t userID) {
  bool ran = false;
  Result<double> weeks = onPool(app, ran, [&](pqxx::transaction_base& tx) -> Result<double> {
    return calculateProjectUnlockWeeks(tx, projectID, required_points, startDate, userID);
  });
  if (!weeks) {
    if (!ran) {
      platform::logf("Error calculating project points from date: {}", weeks.error().message);
      platform::logf("Error calculating project points for project {}, user {}: {}", projectID,
                     userID, weeks.error().message);
    }
    return kUnlockWeeksUnknown;
  }
  return *weeks;
}

Result<bool> checkWishlistUnlock(pqxx::transaction_base& tx, int64_t wishlist_id, int64_t user_id) {
  std::vector<Result<UnlockConditionRow>> conditions;
  try {
    pqxx::result rows = tx.exec_params(kSelectWishConditions, wishlist_id);
    const UnlockConditionColumns at(rows);
    for (const pqxx::row& r : rows) conditions.push_back(readUnlockConditionRow(r, at));
  } catch (const std::exception& e) {
    return platform::db::errorFromException(e);
  }
  return unlockVerdict(
      conditions, user_id,
      [&](int64_t task_id, int64_t owner) -> Result<bool> {
        try {
          return !tx.exec_params(kSelectLiveTaskOfOwner, task_id, owner).empty();
        } catch (const std::exception& e) {
          return platform::db::errorFromException(e);
        }
      },
      [&](int64_t project_id, const std::optional<std::string>& start, int64_t owner) {
        return calculateProjectPointsFromDate(tx, project_id, start, owner);
      });
}

Result<bool> checkWishlistUnlock(App& app, int64_t wishlist_id, int64_t userID) {
  bool ran = false;
  return onPool(app, ran, [&](pqxx::transaction_base& tx) {
    return checkWishlistUnlock(tx, wishlist_id, userID);
  });
}

}  // namespace zentrik::wishlist

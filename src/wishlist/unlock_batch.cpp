#include "wishlist/unlock_batch.h"

#include <set>

#include "platform/db/arrays.h"
#include "platform/db/fields.h"
#include "platform/db/pool.h"

namespace zentrik::wishlist {
namespace {

using platform::Result;
using platform::db::optionalField;

constexpr const char* kSelectConditionsOfWishes = R"sql(
  SELECT wc.wishlist_item_id,
         wc.id, wc.display_order, wc.task_condition_id, wc.score_condition_id, wc.user_id,
         tc.task_id, sc.project_id, sc.required_points, sc.start_date::text
  FROM wishlist_conditions wc
  LEFT JOIN task_conditions tc ON tc.id = wc.task_condition_id
  LEFT JOIN score_conditions sc ON sc.id = wc.score_condition_id
  WHERE wc.wishlist_item_id = ANY($1::bigint[])
  ORDER BY wc.wishlist_item_id, wc.display_order, wc.id)sql";

constexpr const char* kSelectLiveTasks = R"sql(
  SELECT id, user_id FROM tasks WHERE id = ANY($1::bigint[]) AND deleted = FALSE)sql";

// One correlated sum per target, so each runs as the one-target sum does: a range on the
// project's nodes by instant, from the start date's first instant in the session's zone.
constexpr const char* kSumTargetPoints = R"sql(
  SELECT k.i,
         (SELECT COALESCE(SUM(n.score), 0)
          FROM nodes n
          JOIN projects p ON p.id = n.project_id
          WHERE n.project_id = k.project_id AND n.user_id = k.owner_id AND p.user_id = k.owner_id
            AND n.created_date >= COALESCE(k.start_date::timestamptz, '-infinity'::timestamptz))
  FROM unnest($1::bigint[], $2::bigint[], $3::date[])
       WITH ORDINALITY AS k(project_id, owner_id, start_date, i))sql";

// The session runs in TIMEZONE, so CURRENT_DATE is today's date there.
constexpr const char* kSelectCurrentWeekGoals = R"sql(
  SELECT k.project_id, k.owner_id, wg.min_goal_score
  FROM unnest($1::bigint[], $2::bigint[]) AS k(project_id, owner_id)
  JOIN projects p ON p.id = k.project_id AND p.user_id = k.owner_id
  JOIN weekly_goals wg ON wg.project_id = p.id
   AND wg.goal_year = EXTRACT(ISOYEAR FROM CURRENT_DATE)::integer
   AND wg.goal_week = EXTRACT(WEEK FROM CURRENT_DATE)::integer)sql";

}  // namespace

Result<UnlockConditionRow> readUnlockConditionRow(const pqxx::row& r, int first) {
  UnlockConditionRow c;
  try {
    c.id = r[first].as<int64_t>();
    c.task_condition_id = optionalField<int64_t>(r[first + 2]);
    c.score_condition_id = optionalField<int64_t>(r[first + 3]);
    c.owner_id = optionalField<int64_t>(r[first + 4]);
    c.task_id = optionalField<int64_t>(r[first + 5]);
    c.project_id = optionalField<int64_t>(r[first + 6]);
    c.required_points = optionalField<double>(r[first + 7]);
    c.start_date = optionalField<std::string>(r[first + 8]);
  } catch (const std::exception& e) {
    return platform::db::errorFromException(e);
  }
  return c;
}

Result<bool> unlockVerdict(const std::vector<Result<UnlockConditionRow>>& rows, int64_t userID,
                           const TaskLiveFn& task_live, const PointsFn& points) {
  // Every condition is looked at, so a broken row further down is reported even when an earlier
  // condition already keeps the wish locked.
  bool all_met = true;
  for (const Result<UnlockConditionRow>& read : rows) {
    if (!read) return read.error();
    const UnlockConditionRow& c = *read;
    const int64_t owner = c.owner_id.value_or(userID);

    if (c.task_condition_id) {
      if (!c.task_id) {
        return platform::errorf("task_id is missing for task_condition_id={}",
                                *c.task_condition_id);
      }
      // Met once the task has left the owner's live tasks (completed one-off, deleted, never
      // the owner's); the completion count is not what decides.
      Result<bool> live = task_live(*c.task_id, owner);
      if (!live) return std::move(live).error();
      if (*live) all_met = false;
    } else if (c.score_condition_id) {
      if (!c.project_id || !c.required_points) {
        return platform::errorf("project_id or required_points missing for score_condition_id={}",
                                *c.score_condition_id);
      }
      Result<double> got = points(*c.project_id, c.start_date, owner);
      if (!got) return std::move(got).error();
      if (!(*got >= *c.required_points)) all_met = false;
    } else {
      return platform::errorf("invalid condition: neither task nor score condition");
    }
  }
  return all_met;
}

std::map<int64_t, Result<bool>> checkWishlistUnlocks(pqxx::transaction_base& tx,
                                                     const std::vector<int64_t>& wishIDs,
                                                     int64_t userID, const PointsFn& points) {
  std::map<int64_t, Result<bool>> out;
  auto fail_all = [&](const platform::Error& e) {
    for (int64_t id : wishIDs) out.insert_or_assign(id, Result<bool>(e));
    return out;
  };

  std::map<int64_t, std::vector<Result<UnlockConditionRow>>> conditions;
  std::vector<int64_t> task_ids;
  try {
    pqxx::result rows =
        tx.exec_params(kSelectConditionsOfWishes, platform::db::bigintArray(wishIDs));
    for (const pqxx::row& r : rows) {
      Result<UnlockConditionRow> c = readUnlockConditionRow(r, 1);
      if (c && c->task_id) task_ids.push_back(*c->task_id);
      conditions[r[0].as<int64_t>()].push_back(std::move(c));
    }
  } catch (const std::exception& e) {
    return fail_all(platform::db::errorFromException(e));
  }

  std::set<std::pair<int64_t, int64_t>> live;  // (task id, owner id)
  if (!task_ids.empty()) {
    try {
      pqxx::result rows = tx.exec_params(kSelectLiveTasks, platform::db::bigintArray(task_ids));
      for (const pqxx::row& r : rows) live.emplace(r[0].as<int64_t>(), r[1].as<int64_t>());
    } catch (const std::exception& e) {
      return fail_all(platform::db::errorFromException(e));
    }
  }
  auto task_live = [&](int64_t task_id, int64_t owner) -> Result<bool> {
    return live.count({task_id, owner}) > 0;
  };

  static const std::vector<Result<UnlockConditionRow>> kNone;
  for (int64_t id : wishIDs) {
    auto it = conditions.find(id);
    out.insert_or_assign(
        id, unlockVerdict(it != conditions.end() ? it->second : kNone, userID, task_live, points));
  }
  return out;
}

Result<std::vector<double>> sumTargetPoints(pqxx::transaction_base& tx,
                                            const std::vector<PointsTarget>& targets) {
  std::vector<int64_t> projects, owners;
  std::vector<std::optional<std::string>> starts;
  for (const PointsTarget& t : targets) {
    projects.push_back(t.project_id);
    owners.push_back(t.owner_id);
    starts.push_back(t.start_date);
  }
  try {
    pqxx::result rows =
        tx.exec_params(kSumTargetPoints, platform::db::bigintArray(projects),
                       platform::db::bigintArray(owners), platform::db::textArray(starts));
    std::vector<double> out(targets.size(), 0);
    for (const pqxx::row& r : rows) out.at(r[0].as<size_t>() - 1) = r[1].as<double>();
    return out;
  } catch (const std::exception& e) {
    return platform::db::errorFromException(e);
  }
}

Result<std::map<std::pair<int64_t, int64_t>, double>> currentWeekGoalsOf(
    pqxx::transaction_base& tx, const std::vector<std::pair<int64_t, int64_t>>& projectOwners) {
  std::vector<int64_t> projects, owners;
  for (const auto& [project, owner] : projectOwners) {
    projects.push_back(project);
    owners.push_back(owner);
  }
  try {
    pqxx::result rows = tx.exec_params(kSelectCurrentWeekGoals, platform::db::bigintArray(projects),
                                       platform::db::bigintArray(owners));
    std::map<std::pair<int64_t, int64_t>, double> out;
    for (const pqxx::row& r : rows) {
      out.insert_or_assign({r[0].as<int64_t>(), r[1].as<int64_t>()}, r[2].as<double>());
    }
    return out;
  } catch (const std::exception& e) {
    return platform::db::errorFromException(e);
  }
}

}  // namespace zentrik::wishlist

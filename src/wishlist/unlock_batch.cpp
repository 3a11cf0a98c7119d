/*
 * Answers the unlock question for many wishes with one query for their conditions and one for the
 * tasks these name, then evaluates each wish in memory. The evaluation takes its task and points
 * lookups as callbacks, so the single-wish check uses the same rule with direct queries. Points
 * and weekly goals are likewise read in bulk for lists of projects and owners. Point sums lean on
 * stored running totals where these are current, and a sum that meets outdated ones triggers their
 * rebuild after the results have been read.
 */
#include "wishlist/unlock_batch.h"

#include <set>

#include "platform/db/arrays.h"
#include "platform/db/fields.h"
#include "platform/db/pool.h"
#include "platform/db/prepared.h"
#include "platform/db/savepoint.h"
#include "platform/log.h"

namespace zentrik::wishlist {
namespace {

using platform::Result;
using platform::db::optionalField;

// The LEFT JOINs keep a condition whose task or score row is absent: it arrives with NULL fields
// and is reported as broken, where an inner join would drop it and could unlock the wish. Within a
// wish the order is that of the single-wish query, so the same broken row is reported first.
const platform::db::PreparedStatement kSelectConditionsOfWishes{
    "wishlist_select_conditions_of_wishes", R"sql(
  SELECT wc.wishlist_item_id,
         wc.id, wc.display_order, wc.task_condition_id, wc.score_condition_id,
         wc.user_id AS owner_id, tc.task_id, sc.project_id, sc.required_points,
         sc.start_date::text AS start_date
  FROM wishlist_conditions wc
  LEFT JOIN task_conditions tc ON tc.id = wc.task_condition_id
  LEFT JOIN score_conditions sc ON sc.id = wc.score_condition_id
  WHERE wc.wishlist_item_id = ANY($1::bigint[])
  ORDER BY wc.wishlist_item_id, wc.display_order, wc.id)sql"};

// The owner comes back with each id instead of being filtered here, because conditions in one
// batch can count for different owners.
const platform::db::PreparedStatement kSelectLiveTasks{"wishlist_select_live_tasks", R"sql(
  SELECT id, user_id FROM tasks WHERE id = ANY($1::bigint[]) AND deleted = FALSE)sql"};

// Each target's sum, in the targets' order: a range on the project's nodes by instant, from the
// start date's first instant in the session's zone. Where the pair's running totals
// (node_score_prefix, see its migration) are current and exact, the sum is the nodes of the start's
// own UTC day, the running totals from the next midnight to the horizon, and the nodes after the
// horizon; anywhere else it is the node-by-node sum. The second column tells that a pair owned by
// its owner has no current running totals.
const platform::db::PreparedStatement kSumTargetPoints{"wishlist_sum_target_points", R"sql(
  WITH h AS (
    SELECT date_trunc('day', now() AT TIME ZONE 'UTC' - interval '1 day') AT TIME ZONE 'UTC' AS horizon),
  k AS (
    SELECT k.i, k.project_id, k.owner_id,
           COALESCE(k.start_date::timestamptz, '-infinity'::timestamptz) AS s,
           EXISTS (SELECT 1 FROM projects p WHERE p.id = k.project_id AND p.user_id = k.owner_id) AS owned
    FROM unnest($1::bigint[], $2::bigint[], $3::date[])
         WITH ORDINALITY AS k(project_id, owner_id, start_date, i)),
  pairs AS (SELECT DISTINCT project_id, owner_id FROM k WHERE owned),
  state AS (
    SELECT q.project_id, q.owner_id, x.first_day, x.horizon, x.running, x.exact, x.abs_total,
           (x.project_id IS NOT NULL AND x.version = COALESCE(v.version, 0)
            AND x.horizon >= h.horizon - interval '7 days') AS fresh
    FROM h CROSS JOIN pairs q
    LEFT JOIN node_score_versions v ON v.project_id = q.project_id AND v.user_id = q.owner_id
    LEFT JOIN node_score_prefix x ON x.project_id = q.project_id AND x.user_id = q.owner_id),
  usable AS (
    SELECT st.project_id, st.owner_id, st.first_day, st.horizon, st.running, t.total AS tail
    FROM state st
    CROSS JOIN LATERAL (
      SELECT COALESCE(SUM(n.score), 0) AS total,
             COALESCE(bool_and(node_score_exact(n.score)), true) AS exact,
             COALESCE(SUM(abs(n.score)), 0) AS abs_total
      FROM nodes n
      WHERE n.project_id = st.project_id AND n.user_id = st.owner_id
        AND n.created_date >= st.horizon) t
    WHERE st.fresh AND st.exact AND t.exact AND st.abs_total + t.abs_total < 4294967296),
  cut AS (
    SELECT k.i, k.project_id, k.owner_id, k.s, k.owned, u.running, u.tail,
           CASE WHEN u.project_id IS NULL OR k.s >= u.horizon THEN NULL
                WHEN k.s <= u.first_day THEN u.first_day
                ELSE date_trunc('day', k.s AT TIME ZONE 'UTC' + interval '1 day' - interval '1 microsecond') AT TIME ZONE 'UTC'
           END AS d,
           u.first_day
    FROM k LEFT JOIN usable u ON u.project_id = k.project_id AND u.owner_id = k.owner_id)
  SELECT c.i,
         CASE WHEN NOT c.owned THEN 0::float8
              WHEN c.d IS NOT NULL THEN
                (SELECT COALESCE(SUM(n.score), 0) FROM nodes n
                 WHERE n.project_id = c.project_id AND n.user_id = c.owner_id
                   AND n.created_date >= c.s AND n.created_date < c.d)
                + (c.running[cardinality(c.running)]
                   - c.running[(extract(epoch FROM c.d - c.first_day) / 86400)::integer + 1])
                + c.tail
              ELSE (SELECT COALESCE(SUM(n.score), 0) FROM nodes n
                    WHERE n.project_id = c.project_id AND n.user_id = c.owner_id
                      AND n.created_date >= c.s)
         END,
         c.owned AND NOT COALESCE(st.fresh, true) AS stale
  FROM cut c LEFT JOIN state st ON st.project_id = c.project_id AND st.owner_id = c.owner_id
  ORDER BY c.i)sql"};

// Takes the running totals of each (project, owner) pair up to the horizon, a UTC midnight one to
// two days back, in the snapshot that reads the pair's version; a row of another version or an
// older horizon is replaced.
constexpr const char* kRebuildPointTotals = R"sql(
  WITH h AS (
    SELECT date_trunc('day', now() AT TIME ZONE 'UTC' - interval '1 day') AT TIME ZONE 'UTC' AS horizon)
  INSERT INTO node_score_prefix AS x
      (project_id, user_id, version, first_day, horizon, running, exact, abs_total)
  SELECT q.project_id, q.owner_id, COALESCE(v.version, 0), f.first_day, h.horizon,
         CASE WHEN f.exact THEN f.running ELSE '{}' END, f.exact, f.abs_total
  FROM h
  CROSS JOIN unnest($1::bigint[], $2::bigint[]) AS q(project_id, owner_id)
  JOIN projects p ON p.id = q.project_id
  LEFT JOIN node_score_versions v ON v.project_id = q.project_id AND v.user_id = q.owner_id
  CROSS JOIN LATERAL (
    WITH days AS (
      SELECT date_trunc('day', n.created_date AT TIME ZONE 'UTC') AS day, SUM(n.score) AS total,
             bool_and(node_score_exact(n.score)) AS exact, SUM(abs(n.score)) AS abs_total
      FROM nodes n
      WHERE n.project_id = q.project_id AND n.user_id = q.owner_id AND n.created_date < h.horizon
      GROUP BY 1),
    span AS (
      SELECT COALESCE(MIN(day), h.horizon AT TIME ZONE 'UTC') AS first_day,
             COALESCE(bool_and(exact), true) AS exact, COALESCE(SUM(abs_total), 0) AS abs_total
      FROM days)
    SELECT span.first_day AT TIME ZONE 'UTC' AS first_day,
           span.exact AND span.abs_total < 4294967296 AS exact, span.abs_total,
           array_prepend(0::float8, ARRAY(
             SELECT COALESCE(SUM(d.total) OVER (ORDER BY g.day), 0)
             FROM generate_series(span.first_day, h.horizon AT TIME ZONE 'UTC' - interval '1 day',
                                  interval '1 day') AS g(day)
             LEFT JOIN days d ON d.day = g.day
             ORDER BY g.day)) AS running
    FROM span) f
  ON CONFLICT (project_id, user_id) DO UPDATE
    SET version = excluded.version, first_day = excluded.first_day, horizon = excluded.horizon,
        running = excluded.running, exact = excluded.exact, abs_total = excluded.abs_total
    WHERE x.version < excluded.version
       OR (x.version = excluded.version AND x.horizon < excluded.horizon))sql";

// The session runs in TIMEZONE, so CURRENT_DATE is today's date there.
const platform::db::PreparedStatement kSelectCurrentWeekGoals{"wishlist_select_current_week_goals",
                                                              R"sql(
  SELECT k.project_id, k.owner_id, wg.min_goal_score
  FROM unnest($1::bigint[], $2::bigint[]) AS k(project_id, owner_id)
  JOIN projects p ON p.id = k.project_id AND p.user_id = k.owner_id
  JOIN weekly_goals wg ON wg.project_id = p.id
   AND wg.goal_year = EXTRACT(ISOYEAR FROM CURRENT_DATE)::integer
   AND wg.goal_week = EXTRACT(WEEK FROM CURRENT_DATE)::integer)sql"};

}  // namespace

// Looks the column names up once per result, so that reading a row needs positions only. libpqxx
// throws when a name is absent, so a query read this way must select all of these names, and the
// construction belongs inside the caller's try block.
UnlockConditionColumns::UnlockConditionColumns(const pqxx::result& rows)
    : id(rows.column_number("id")),
      task_condition_id(rows.column_number("task_condition_id")),
      score_condition_id(rows.column_number("score_condition_id")),
      owner_id(rows.column_number("owner_id")),
      task_id(rows.column_number("task_id")),
      project_id(rows.column_number("project_id")),
      required_points(rows.column_number("required_points")),
      start_date(rows.column_number("start_date")) {}

// Turns a conversion failure into an error for this row alone. The caller can store it among the
// good rows, and it surfaces when the verdict reaches that position.
Result<UnlockConditionRow> readUnlockConditionRow(const pqxx::row& r,
                                                  const UnlockConditionColumns& at) {
  UnlockConditionRow c;
  try {
    // The condition's own id is the one field that must not be NULL: converting a NULL to an
    // integer throws and makes the row an error. The others stay nullopt, and the verdict decides
    // which of them were needed.
    c.id = r[at.id].as<int64_t>();
    c.task_condition_id = optionalField<int64_t>(r[at.task_condition_id]);
    c.score_condition_id = optionalField<int64_t>(r[at.score_condition_id]);
    c.owner_id = optionalField<int64_t>(r[at.owner_id]);
    c.task_id = optionalField<int64_t>(r[at.task_id]);
    c.project_id = optionalField<int64_t>(r[at.project_id]);
    c.required_points = optionalField<double>(r[at.required_points]);
    c.start_date = optionalField<std::string>(r[at.start_date]);
  } catch (const std::exception& e) {
    return platform::db::errorFromException(e);
  }
  return c;
}

// Evaluates one wish's conditions as a conjunction. An unmet condition only clears the flag and
// the walk goes on, while an unreadable row, an incomplete condition or a failed lookup ends it
// with that error. The callbacks are called once per matching condition, in row order, so two
// conditions on the same task ask twice.
Result<bool> unlockVerdict(const std::vector<Result<UnlockConditionRow>>& rows, int64_t user_id,
                           const TaskLiveFn& task_live, const PointsFn& points) {
  // Every condition is looked at, so a broken row further down is reported even when an earlier
  // condition already keeps the wish locked.
  bool all_met = true;
  for (const Result<UnlockConditionRow>& read : rows) {
    // The row's read error is handed on here, so a wish with one unreadable condition yields an
    // error and not a verdict.
    if (!read) return read.error();
    const UnlockConditionRow& c = *read;
    // With user 7 asking, a condition of owner 9 is checked against owner 9's tasks and points,
    // and one without an owner against user 7's.
    const int64_t owner = c.owner_id.value_or(user_id);

    // The task side is tested first: a row carrying both ids is judged by its task alone, and its
    // score condition is not looked at.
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
      // A missing start date is no error, unlike these two: it is passed on as nullopt and means
      // that all points count.
      if (!c.project_id || !c.required_points) {
        return platform::errorf("project_id or required_points missing for score_condition_id={}",
                                *c.score_condition_id);
      }
      Result<double> got = points(*c.project_id, c.start_date, owner);
      if (!got) return std::move(got).error();
      // Reaching the threshold exactly is enough: 50 of 50 points meets the condition, 49.5 does
      // not. Negating >= instead of writing < also keeps the wish locked if a sum is NaN, since
      // any ordered comparison with NaN is false.
      if (!(*got >= *c.required_points)) all_met = false;
    } else {
      return platform::errorf("invalid condition: neither task nor score condition");
    }
  }
  // No rows means the loop never cleared the flag, so an empty list gives true.
  return all_met;
}

// Loads the conditions of all the wishes, then the live tasks among those they name, and only then
// judges wish by wish. A failed query turns into the same error for every requested wish, whereas
// an error inside one wish's conditions stays with that wish. The points come from the caller's
// callback, which is asked while the verdicts are formed.
std::map<int64_t, Result<bool>> checkWishlistUnlocks(pqxx::transaction_base& tx,
                                                     const std::vector<int64_t>& wish_ids,
                                                     int64_t user_id, const PointsFn& points) {
  std::map<int64_t, Result<bool>> out;
  auto fail_all = [&](const platform::Error& e) {
    // insert_or_assign lets an id that is listed twice simply be written twice; the map keeps one
    // entry for it.
    for (int64_t id : wish_ids) out.insert_or_assign(id, Result<bool>(e));
    return out;
  };

  std::map<int64_t, std::vector<Result<UnlockConditionRow>>> conditions;
  std::vector<int64_t> task_ids;
  try {
    pqxx::result rows = platform::db::execPrepared(tx, kSelectConditionsOfWishes,
                                                   platform::db::bigintArray(wish_ids));
    const UnlockConditionColumns at(rows);
    const pqxx::row::size_type wish_column = rows.column_number("wishlist_item_id");
    for (const pqxx::row& r : rows) {
      Result<UnlockConditionRow> c = readUnlockConditionRow(r, at);
      // Must come before the move in the next statement, which leaves the row's contents
      // unspecified. A row that failed to read adds no task id but still goes into the list, so
      // that its error reaches the verdict.
      if (c && c->task_id) task_ids.push_back(*c->task_id);
      // A wish id that does not convert throws here, and the catch below then fails the whole
      // batch, since the row cannot be assigned to a wish.
      conditions[r[wish_column].as<int64_t>()].push_back(std::move(c));
    }
  } catch (const std::exception& e) {
    return fail_all(platform::db::errorFromException(e));
  }

  // Holds pairs, not bare ids, because a task counts as live only for the owner the condition is
  // checked for.
  std::set<std::pair<int64_t, int64_t>> live;  // (task id, owner id)
  // Wishes with score conditions only need no task query.
  if (!task_ids.empty()) {
    try {
      pqxx::result rows =
          platform::db::execPrepared(tx, kSelectLiveTasks, platform::db::bigintArray(task_ids));
      for (const pqxx::row& r : rows) live.emplace(r[0].as<int64_t>(), r[1].as<int64_t>());
    } catch (const std::exception& e) {
      return fail_all(platform::db::errorFromException(e));
    }
  }
  // If task 5 is live and belongs to user 2, the set holds (5, 2). Asking for (5, 3) gives false,
  // which the verdict reads as a met condition, just as for a deleted task.
  auto task_live = [&](int64_t task_id, int64_t owner) -> Result<bool> {
    return live.count({task_id, owner}) > 0;
  };

  // A wish id without condition rows is judged on this empty list and comes out unlocked; an id
  // that matches no wish at all looks the same here. Being a named object, it lets the conditional
  // below bind to a reference without copying a list.
  static const std::vector<Result<UnlockConditionRow>> kNone;
  for (int64_t id : wish_ids) {
    auto it = conditions.find(id);
    out.insert_or_assign(
        id, unlockVerdict(it != conditions.end() ? it->second : kNone, user_id, task_live, points));
  }
  return out;
}

// Sums the points of many targets in one statement. The targets travel as three parallel arrays
// that the query joins by position, so each loop pass must append to all three. The result has one
// entry per target, in the same order; a target whose project is not its owner's gets 0, not an
// error. An outdated set of running totals affects speed and not the sum, because the query then
// adds up the nodes themselves.
Result<std::vector<double>> sumTargetPoints(pqxx::transaction_base& tx,
                                            const std::vector<PointsTarget>& targets) {
  std::vector<int64_t> projects, owners;
  std::vector<std::optional<std::string>> starts;
  for (const PointsTarget& t : targets) {
    projects.push_back(t.project_id);
    owners.push_back(t.owner_id);
    starts.push_back(t.start_date);
  }
  std::vector<double> out(targets.size(), 0);
  std::set<std::pair<int64_t, int64_t>> stale;
  try {
    pqxx::result rows = platform::db::execPrepared(
        tx, kSumTargetPoints, platform::db::bigintArray(projects),
        platform::db::bigintArray(owners), platform::db::textArray(starts));
    for (const pqxx::row& r : rows) {
      // WITH ORDINALITY numbers the targets from 1, the vectors from 0: the row numbered 1 fills
      // out[0].
      const size_t i = r[0].as<size_t>() - 1;
      // How the stored totals serve a sum: with running {0, 4, 4, 10} and a cut one day after the
      // first day, the query takes 10 - running[2] = 10 - 4 = 6 for the later days. It then adds
      // the nodes between the start and the cut and those from the horizon on. The bounds check of
      // at() runs before targets[i] is used below, and a bad index ends in the catch.
      out.at(i) = r[1].as<double>();
      // Several targets can share a project and owner and differ in their start date; the set
      // reduces them to one pair for the rebuild.
      if (r[2].as<bool>()) stale.emplace(targets[i].project_id, targets[i].owner_id);
    }
  } catch (const std::exception& e) {
    return platform::db::errorFromException(e);
  }
  // Runs after all sums have been read, so the rebuild delays this call but cannot change or fail
  // its result.
  if (!stale.empty()) refreshPointTotals(tx, {stale.begin(), stale.end()});
  return out;
}

// Stores new running totals for the given pairs, best effort: the caller gets no failure back. The
// pairs should be distinct, because PostgreSQL rejects an INSERT ... ON CONFLICT DO UPDATE that
// would touch the same row twice, and one such duplicate would lose the rebuild for all the pairs.
// Inside a transaction block the new totals are committed or rolled back with the caller's work.
void refreshPointTotals(pqxx::transaction_base& tx,
                        const std::vector<std::pair<int64_t, int64_t>>& pairs) {
  std::vector<int64_t> projects, owners;
  for (const auto& [project, owner] : pairs) {
    projects.push_back(project);
    owners.push_back(owner);
  }
  // The sums are right without them, so a failure only costs later requests the node-by-node
  // sum again. Inside a transaction block the statement runs under a savepoint, so that its
  // failure leaves the caller's transaction usable; on its own it is atomic anyway.
  auto rebuild = [&](pqxx::transaction_base& t) {
    t.exec_params(kRebuildPointTotals, platform::db::bigintArray(projects),
                  platform::db::bigintArray(owners));
  };
  Result<void> done;
  // A nontransaction has opened no block, and PostgreSQL accepts SAVEPOINT only inside one, so the
  // statement is run directly there and its exception caught by hand.
  if (dynamic_cast<pqxx::nontransaction*>(&tx)) {
    try {
      rebuild(tx);
    } catch (const std::exception& e) {
      done = platform::db::errorFromException(e);
    }
  } else {
    done = platform::db::underSavepoint(tx, rebuild);
  }
  if (!done) platform::logf("Error refreshing point totals: {}", done.error().message);
}

// Reads this week's goals for many (project, owner) pairs at once. A pair is absent from the map
// when the project is not that owner's or has no goal row for the week, so callers must look up
// with find and not expect an entry. For (3, 7) and (4, 7) with a goal on project 3 only, the map
// holds just (3, 7).
Result<std::map<std::pair<int64_t, int64_t>, double>> currentWeekGoalsOf(
    pqxx::transaction_base& tx, const std::vector<std::pair<int64_t, int64_t>>& project_owners) {
  std::vector<int64_t> projects, owners;
  for (const auto& [project, owner] : project_owners) {
    projects.push_back(project);
    owners.push_back(owner);
  }
  try {
    pqxx::result rows =
        platform::db::execPrepared(tx, kSelectCurrentWeekGoals, platform::db::bigintArray(projects),
                                   platform::db::bigintArray(owners));
    std::map<std::pair<int64_t, int64_t>, double> out;
    for (const pqxx::row& r : rows) {
      // A pair passed twice returns two rows with the same key, which end as one entry. A NULL
      // goal does not convert to a double, so it throws and fails the whole call instead of
      // leaving that pair out.
      out.insert_or_assign({r[0].as<int64_t>(), r[1].as<int64_t>()}, r[2].as<double>());
    }
    return out;
  } catch (const std::exception& e) {
    return platform::db::errorFromException(e);
  }
}

}  // namespace zentrik::wishlist

/*
 * Holds the SQL for weekly goals and runs it on a transaction supplied by the caller, which keeps
 * control of commit and rollback. The upserts derive goals from weekly_report_mv and write them to
 * weekly_goals; the selects read the current week's rows back through readGoal. Database
 * exceptions are turned into a Status or Result through guarded and readGoal. The goals reflect
 * the view as of its last refresh, so new points count only once refreshWeeklyReportView has run.
 */
#include "statistics/weekly_goals_store.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "platform/db/transaction.h"

namespace zentrik::statistics {
namespace {

using platform::Result;
using platform::Status;
using platform::db::guarded;

// The goal of a week is the average of the project's four newest weeks with points before it
// (weeks without points are skipped, not counted as 0), capped weeks counting at their cap. The
// maximum leaves room above that average by the priority's factor; a project without history
// has a minimum of 0 and no maximum at all.
constexpr const char* kGoalsUpsertHead = R"sql(
  WITH current_info AS (
    SELECT EXTRACT(ISOYEAR FROM CURRENT_DATE)::INTEGER AS c_year,
           EXTRACT(WEEK FROM CURRENT_DATE)::INTEGER AS c_week
  ), recent_weeks AS (
    SELECT wr.project_id, wr.normalized_total_score,
           ROW_NUMBER() OVER (PARTITION BY wr.project_id
                              ORDER BY wr.report_year DESC, wr.report_week DESC) AS rn
      FROM weekly_report_mv wr CROSS JOIN current_info ci
     WHERE wr.report_year < ci.c_year
        OR (wr.report_year = ci.c_year AND wr.report_week < ci.c_week)
  ), goal_metrics AS (
    SELECT project_id, AVG(normalized_total_score) AS avg_score
      FROM recent_weeks WHERE rn <= 4 GROUP BY project_id
  )
  INSERT INTO weekly_goals (project_id, goal_year, goal_week, min_goal_score,
                            max_goal_score, priority, user_id)
  SELECT p.id, ci.c_year, ci.c_week, COALESCE(gm.avg_score, 0),
         CASE WHEN gm.avg_score IS NULL THEN NULL
              WHEN p.priority = 1 THEN gm.avg_score * 2.0
              WHEN p.priority = 2 THEN gm.avg_score * 1.7
              ELSE gm.avg_score * 1.4 END,
         p.priority, p.user_id
    FROM projects p
   CROSS JOIN current_info ci
    LEFT JOIN goal_metrics gm ON gm.project_id = p.id
   WHERE p.deleted = FALSE)sql";

// Makes a rerun within the same week safe to repeat: the project's existing row takes the new
// values instead of causing a duplicate key error.
constexpr const char* kGoalsUpsertTail = R"sql(
  ON CONFLICT (project_id, goal_year, goal_week) DO UPDATE
     SET min_goal_score = EXCLUDED.min_goal_score,
         max_goal_score = EXCLUDED.max_goal_score,
         priority = EXCLUDED.priority,
         user_id = EXCLUDED.user_id)sql";

// The all-projects and the one-user computation differ only by the owner filter.
const std::string kUpsertWeeklyGoals = std::string(kGoalsUpsertHead) + kGoalsUpsertTail;
// The filter has to sit between head and tail, because the head ends inside its WHERE clause and
// the tail opens with ON CONFLICT. Its leading space keeps it apart from the preceding FALSE.
const std::string kUpsertWeeklyGoalsOfUser =
    std::string(kGoalsUpsertHead) + " AND p.user_id = $1" + kGoalsUpsertTail;

// The goals of the current week (the session's zone decides which), of one user or of all.
constexpr const char* kSelectCurrentWeeklyGoals = R"sql(
  SELECT p.name, wg.min_goal_score, wg.max_goal_score
    FROM weekly_goals wg
    JOIN projects p ON p.id = wg.project_id
   WHERE wg.goal_year = EXTRACT(ISOYEAR FROM CURRENT_DATE)::INTEGER
     AND wg.goal_week = EXTRACT(WEEK FROM CURRENT_DATE)::INTEGER
     AND p.deleted = FALSE)sql";
// Extends the WHERE clause that ends the shared select, so that text must keep its WHERE last.
const std::string kSelectWeeklyGoalsOfUser =
    std::string(kSelectCurrentWeeklyGoals) + " AND p.user_id = $1 ORDER BY p.name";
const std::string kSelectAllWeeklyGoals =
    std::string(kSelectCurrentWeeklyGoals) + " ORDER BY p.name";

constexpr const char* kRefreshWeeklyReportView = "REFRESH MATERIALIZED VIEW weekly_report_mv";
constexpr const char* kRefreshProjectScoreSampleView =
    "REFRESH MATERIALIZED VIEW project_score_sample_mv";

// Reads by position, so the column order in kSelectCurrentWeeklyGoals must stay name, minimum,
// maximum.
Result<WeeklyGoalSetup> readGoal(const pqxx::row& row) {
  try {
    WeeklyGoalSetup goal;
    goal.project_name = row[0].as<std::string>();
    goal.min_goal_score = row[1].as<double>();
    // get returns an empty optional for NULL, which is how a project without history is stored.
    // The two as calls above throw on NULL instead, making the row unreadable.
    goal.max_goal_score = row[2].get<double>();
    return goal;
  } catch (...) {
    return platform::db::errorFromCurrentException();
  }
}

}  // namespace

// If a project's last four weeks with points scored 10, 20, 30 and 40, its minimum is 25. Its
// maximum is then 50 for priority 1, 42.5 for priority 2 and 35 for any other priority, including
// NULL.
Status computeWeeklyGoals(pqxx::transaction_base& tx) {
  return guarded([&] { tx.exec(kUpsertWeeklyGoals); });
}

Status computeWeeklyGoalsForUser(pqxx::transaction_base& tx, int64_t user_id) {
  return guarded([&] { tx.exec_params(kUpsertWeeklyGoalsOfUser, user_id); });
}

// Tolerates bad rows: each one is passed to `skipped` as text and left out, so the list may be
// shorter than the query result. Only a failed query fails the call.
Result<std::vector<WeeklyGoalSetup>> selectWeeklyGoalsOfUser(
    pqxx::transaction_base& tx, int64_t user_id,
    const std::function<void(const std::string&)>& skipped) {
  pqxx::result rows;
  if (Status s = guarded([&] { rows = tx.exec_params(kSelectWeeklyGoalsOfUser, user_id); }); !s) {
    return std::move(s).error();
  }
  std::vector<WeeklyGoalSetup> goals;
  for (const pqxx::row& row : rows) {
    Result<WeeklyGoalSetup> goal = readGoal(row);
    if (!goal) {
      skipped(goal.error().message);
      continue;
    }
    goals.push_back(std::move(*goal));
  }
  return goals;
}

// Strict, unlike the one-user reader: the first unreadable row ends the call and the goals read so
// far are dropped.
Result<std::vector<WeeklyGoalSetup>> selectAllWeeklyGoals(
    pqxx::transaction_base& tx, const std::function<void(const platform::Error&)>& unreadable) {
  pqxx::result rows;
  if (Status s = guarded([&] { rows = tx.exec(kSelectAllWeeklyGoals); }); !s) {
    return std::move(s).error();
  }
  std::vector<WeeklyGoalSetup> goals;
  for (const pqxx::row& row : rows) {
    Result<WeeklyGoalSetup> goal = readGoal(row);
    if (!goal) {
      // Called before the error is returned, so the caller can tell a bad row from a failed query,
      // which never reaches this callback.
      unreadable(goal.error());
      return std::move(goal).error();
    }
    goals.push_back(std::move(*goal));
  }
  return goals;
}

// Should precede the goal computation when fresh points have to count, since the upsert reads this
// view and not the nodes.
Status refreshWeeklyReportView(pqxx::transaction_base& tx) {
  return guarded([&] { tx.exec(kRefreshWeeklyReportView); });
}

// The goal computation does not read this view, so its refresh has no effect on goals.
Status refreshProjectScoreSampleView(pqxx::transaction_base& tx) {
  return guarded([&] { tx.exec(kRefreshProjectScoreSampleView); });
}

}  // namespace zentrik::statistics

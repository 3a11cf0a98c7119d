/*
 * Runs the SQL behind a Fitbit connection: its row in fitbit_integrations, the day counts in
 * fitbit_daily_stats, the ownership checks on tasks and the removal of a chosen draft subtask. The
 * statements are constants at the top, and the functions bind their arguments to them by position,
 * so a statement and its call must be changed together. No transaction is opened or committed
 * here; the caller passes one in and so decides what is atomic. Database failures come back as
 * errors in Status or Result, while a query that finds no row answers nullopt or false.
 */
#include "integrations/fitbit_store.h"

#include <chrono>

#include "platform/db/fields.h"
#include "platform/db/transaction.h"

namespace zentrik::integrations {
namespace {

using platform::Result;
using platform::Status;
using platform::db::guarded;
using platform::db::optionalField;

// A conflict updates the row in place, which is what lets columns outside the SET list survive a
// reconnect. A column added to the INSERT must also be added to SET, or a reconnect leaves its old
// value standing.
constexpr const char* kUpsertFitbitIntegration = R"sql(
  INSERT INTO fitbit_integrations (user_id, fitbit_user_id, access_token, refresh_token,
                                   token_expires_at, updated_at)
  VALUES ($1, $2, $3, $4, $5::timestamptz, CURRENT_TIMESTAMP)
  ON CONFLICT (user_id) DO UPDATE SET
    fitbit_user_id = EXCLUDED.fitbit_user_id,
    access_token = EXCLUDED.access_token,
    refresh_token = EXCLUDED.refresh_token,
    token_expires_at = EXCLUDED.token_expires_at,
    updated_at = CURRENT_TIMESTAMP)sql";

constexpr const char* kSelectFitbitStatus = R"sql(
  SELECT fitbit_user_id, steps_task_id, floors_task_id, steps_goal_task_id,
         steps_goal_subtask_id, floors_goal_task_id, floors_goal_subtask_id
  FROM fitbit_integrations
  WHERE user_id = $1 AND access_token IS NOT NULL)sql";

constexpr const char* kDeleteFitbitIntegration =
    "DELETE FROM fitbit_integrations WHERE user_id = $1";

constexpr const char* kSelectFitbitBindings = R"sql(
  SELECT steps_task_id, floors_task_id, steps_goal_task_id, steps_goal_subtask_id,
         floors_goal_task_id, floors_goal_subtask_id
  FROM fitbit_integrations
  WHERE user_id = $1)sql";

// The user id is the last parameter in the three bindings statements: $7 here, $4 in the two
// shorter ones. The token statements below take it as $1 instead.
constexpr const char* kUpdateAllBindings = R"sql(
  UPDATE fitbit_integrations
  SET steps_task_id = $1, floors_task_id = $2, steps_goal_task_id = $3,
      steps_goal_subtask_id = $4, floors_goal_task_id = $5, floors_goal_subtask_id = $6,
      updated_at = CURRENT_TIMESTAMP
  WHERE user_id = $7)sql";

constexpr const char* kUpdateStepsBindings = R"sql(
  UPDATE fitbit_integrations
  SET steps_task_id = $1, steps_goal_task_id = $2, steps_goal_subtask_id = $3,
      updated_at = CURRENT_TIMESTAMP
  WHERE user_id = $4)sql";

constexpr const char* kUpdateFloorsBindings = R"sql(
  UPDATE fitbit_integrations
  SET floors_task_id = $1, floors_goal_task_id = $2, floors_goal_subtask_id = $3,
      updated_at = CURRENT_TIMESTAMP
  WHERE user_id = $4)sql";

constexpr const char* kIsLiveTaskOfUser =
    "SELECT EXISTS(SELECT 1 FROM tasks WHERE id = $1 AND user_id = $2 AND deleted = FALSE)";

constexpr const char* kIsLiveSubtaskOfUser = R"sql(
  SELECT EXISTS(SELECT 1 FROM tasks
                WHERE id = $1 AND parent_task_id = $2 AND user_id = $3 AND deleted = FALSE))sql";

// Does not look at the owner, so the caller has to establish first that the parent task belongs to
// the user.
constexpr const char* kIsLiveChildOfTask = R"sql(
  SELECT EXISTS(SELECT 1 FROM tasks WHERE id = $1 AND parent_task_id = $2 AND deleted = FALSE))sql";

constexpr const char* kDeleteDraftSubtask =
    "DELETE FROM task_draft_subtasks WHERE task_draft_id = $1 AND subtask_id = $2";

// The lock lasts until the surrounding transaction ends, so this needs a real transaction; under
// autocommit it would be gone as soon as the statement finished. The expiry is read as whole
// microseconds since the epoch, which avoids parsing a timestamp text: one and a half seconds
// after the epoch arrives as 1500000.
constexpr const char* kSelectFitbitTokensForUpdate = R"sql(
  SELECT access_token, refresh_token,
         (EXTRACT(EPOCH FROM token_expires_at) * 1000000)::bigint
  FROM fitbit_integrations
  WHERE user_id = $1
  FOR UPDATE)sql";

constexpr const char* kUpdateFitbitTokens = R"sql(
  UPDATE fitbit_integrations
  SET access_token = $2, refresh_token = $3, token_expires_at = $4::timestamptz,
      updated_at = CURRENT_TIMESTAMP
  WHERE user_id = $1)sql";

constexpr const char* kSelectConnectedFitbitUsers =
    "SELECT user_id FROM fitbit_integrations WHERE access_token IS NOT NULL";

// A later sync of the same day overwrites the numbers and does not add to them: 3000 steps at noon
// and 5000 in the evening leave 5000.
constexpr const char* kUpsertFitbitDailyStats = R"sql(
  INSERT INTO fitbit_daily_stats (user_id, date, steps, floors, goal_steps, goal_floors,
                                  updated_at)
  VALUES ($1, $2::date, $3, $4, $5, $6, CURRENT_TIMESTAMP)
  ON CONFLICT (user_id, date) DO UPDATE SET
    steps = EXCLUDED.steps,
    floors = EXCLUDED.floors,
    goal_steps = EXCLUDED.goal_steps,
    goal_floors = EXCLUDED.goal_floors,
    updated_at = CURRENT_TIMESTAMP)sql";

constexpr const char* kSelectFitbitDailyStats = R"sql(
  SELECT steps, floors, goal_steps, goal_floors
  FROM fitbit_daily_stats
  WHERE user_id = $1 AND date = $2)sql";

// Instants travel as RFC 3339 texts in UTC, so the session's zone does not matter.
std::string timestampText(platform::Instant t) {
  return platform::formatRFC3339(t, platform::utcZone());
}

// The binding columns of a row of kSelectFitbitStatus or kSelectFitbitBindings, by name.
FitbitBindings bindingsFrom(const pqxx::row& r) {
  // Lookup by name makes the differing column order of the two queries harmless, but both must
  // select all six names, since libpqxx throws on a column the result lacks.
  FitbitBindings b;
  b.steps_task_id = optionalField<int64_t>(r["steps_task_id"]);
  b.floors_task_id = optionalField<int64_t>(r["floors_task_id"]);
  b.steps_goal_task_id = optionalField<int64_t>(r["steps_goal_task_id"]);
  b.steps_goal_subtask_id = optionalField<int64_t>(r["steps_goal_subtask_id"]);
  b.floors_goal_task_id = optionalField<int64_t>(r["floors_goal_task_id"]);
  b.floors_goal_subtask_id = optionalField<int64_t>(r["floors_goal_subtask_id"]);
  return b;
}

// exec_params1 throws unless exactly one row comes back, which SELECT EXISTS guarantees; a missing
// task is therefore a plain false, and an error means that the query itself failed.
Result<bool> exists(pqxx::transaction_base& tx, const char* sql, auto... params) {
  return guarded([&] { return tx.exec_params1(sql, params...)[0].template as<bool>(); });
}

}  // namespace

Status upsertFitbitIntegration(pqxx::transaction_base& tx, int64_t user_id,
                               const std::string& fitbit_user_id,
                               const std::string& sealed_access_token,
                               const std::string& sealed_refresh_token,
                               platform::Instant expires_at) {
  // Checked before any SQL runs, because a statement that PostgreSQL rejects would abort the
  // caller's whole transaction. A refused id leaves that transaction usable.
  if (Status storable = platform::db::checkStorableText(fitbit_user_id); !storable) {
    return storable;
  }
  return platform::db::guarded([&]() {
    tx.exec_params(kUpsertFitbitIntegration, user_id, fitbit_user_id, sealed_access_token,
                   sealed_refresh_token, timestampText(expires_at));
  });
}

Result<std::optional<FitbitStatusRow>> selectFitbitStatus(pqxx::transaction_base& tx,
                                                          int64_t user_id) {
  return platform::db::guarded([&]() -> std::optional<FitbitStatusRow> {
    pqxx::result rows = tx.exec_params(kSelectFitbitStatus, user_id);
    if (rows.empty()) return std::nullopt;
    return FitbitStatusRow{optionalField<std::string>(rows[0]["fitbit_user_id"]),
                           bindingsFrom(rows[0])};
  });
}

Status deleteFitbitIntegration(pqxx::transaction_base& tx, int64_t user_id) {
  return platform::db::guarded([&]() { tx.exec_params(kDeleteFitbitIntegration, user_id); });
}

Result<std::optional<FitbitBindings>> selectFitbitBindings(pqxx::transaction_base& tx,
                                                           int64_t user_id) {
  return platform::db::guarded([&]() -> std::optional<FitbitBindings> {
    pqxx::result rows = tx.exec_params(kSelectFitbitBindings, user_id);
    if (rows.empty()) return std::nullopt;
    return bindingsFrom(rows[0]);
  });
}

// With kSteps or kFloors the other measure's fields in `b` are ignored: kSteps with steps_task_id
// 7 and floors_task_id 9 writes the 7 and leaves the stored floors binding alone. Within the
// chosen columns an unset optional is sent as NULL and so clears the binding.
Result<bool> updateFitbitBindings(pqxx::transaction_base& tx, int64_t user_id,
                                  BindingColumns columns, const FitbitBindings& b) {
  return platform::db::guarded([&]() -> bool {
    pqxx::result r;
    switch (columns) {
      case BindingColumns::kAll:
        r = tx.exec_params(kUpdateAllBindings, b.steps_task_id, b.floors_task_id,
                           b.steps_goal_task_id, b.steps_goal_subtask_id, b.floors_goal_task_id,
                           b.floors_goal_subtask_id, user_id);
        break;
      case BindingColumns::kSteps:
        r = tx.exec_params(kUpdateStepsBindings, b.steps_task_id, b.steps_goal_task_id,
                           b.steps_goal_subtask_id, user_id);
        break;
      case BindingColumns::kFloors:
        r = tx.exec_params(kUpdateFloorsBindings, b.floors_task_id, b.floors_goal_task_id,
                           b.floors_goal_subtask_id, user_id);
        break;
    }
    // PostgreSQL counts matched rows even when the new values equal the old ones, so saving
    // unchanged bindings still answers true.
    return r.affected_rows() > 0;
  });
}

Result<bool> isLiveTaskOfUser(pqxx::transaction_base& tx, int64_t task_id, int64_t user_id) {
  return exists(tx, kIsLiveTaskOfUser, task_id, user_id);
}

Result<bool> isLiveSubtaskOfUser(pqxx::transaction_base& tx, int64_t subtask_id,
                                 int64_t parent_task_id, int64_t user_id) {
  return exists(tx, kIsLiveSubtaskOfUser, subtask_id, parent_task_id, user_id);
}

Result<bool> isLiveChildOfTask(pqxx::transaction_base& tx, int64_t subtask_id, int64_t task_id) {
  return exists(tx, kIsLiveChildOfTask, subtask_id, task_id);
}

// Deleting a subtask that was not chosen matches no row and still succeeds, so callers need not
// check first.
Status deleteDraftSubtask(pqxx::transaction_base& tx, int64_t draft_id, int64_t subtask_id) {
  try {
    tx.exec_params(kDeleteDraftSubtask, draft_id, subtask_id);
    return {};
  } catch (const std::exception& e) {
    return platform::db::errorFromException(e);
  }
}

Result<std::optional<FitbitTokenRow>> selectFitbitTokensForUpdate(pqxx::transaction_base& tx,
                                                                  int64_t user_id) {
  return guarded([&]() -> std::optional<FitbitTokenRow> {
    pqxx::result rows = tx.exec_params(kSelectFitbitTokensForUpdate, user_id);
    if (rows.empty()) return std::nullopt;
    FitbitTokenRow row;
    // Fields are read by position because the converted expiry has no column name of its own; the
    // order must follow the SELECT list.
    row.sealed_access_token = optionalField<std::string>(rows[0][0]);
    row.sealed_refresh_token = optionalField<std::string>(rows[0][1]);
    // A NULL expiry leaves expires_at unset, which the token code treats as a token that is not
    // about to expire.
    if (std::optional<int64_t> micros = optionalField<int64_t>(rows[0][2])) {
      row.expires_at = platform::Instant(std::chrono::microseconds(*micros));
    }
    return row;
  });
}

// Meant to run in the transaction that holds the lock from selectFitbitTokensForUpdate, so that no
// other refresh can slip between reading the old pair and storing the new one. The affected row
// count is not examined: a user without a row gives success with nothing written.
Status updateFitbitTokens(pqxx::transaction_base& tx, int64_t user_id,
                          const std::string& sealed_access_token,
                          const std::string& sealed_refresh_token, platform::Instant expires_at) {
  try {
    tx.exec_params(kUpdateFitbitTokens, user_id, sealed_access_token, sealed_refresh_token,
                   timestampText(expires_at));
    return {};
  } catch (const std::exception& e) {
    return platform::db::errorFromException(e);
  }
}

Result<std::vector<int64_t>> selectConnectedFitbitUsers(
    pqxx::transaction_base& tx, const std::function<void(const platform::Error&)>& on_bad_row) {
  return platform::db::guarded([&]() {
    std::vector<int64_t> out;
    for (const pqxx::row& r : tx.exec(kSelectConnectedFitbitUsers)) {
      // The inner try confines a conversion failure to its row. Without it the exception would
      // reach the outer guard and lose the ids already collected.
      try {
        out.push_back(r[0].as<int64_t>());
      } catch (const std::exception& e) {
        // The callback may be an empty std::function, and calling one of those throws, hence the
        // test.
        if (on_bad_row) on_bad_row(platform::db::errorFromException(e));
      }
    }
    return out;
  });
}

Status upsertFitbitDailyStats(pqxx::transaction_base& tx, int64_t user_id, const std::string& date,
                              const FitbitDayStats& s) {
  return platform::db::guarded([&]() {
    tx.exec_params(kUpsertFitbitDailyStats, user_id, date, s.steps, s.floors, s.goal_steps,
                   s.goal_floors);
  });
}

Result<std::optional<FitbitDayStats>> selectFitbitDailyStats(pqxx::transaction_base& tx,
                                                             int64_t user_id,
                                                             const std::string& date) {
  return platform::db::guarded([&]() -> std::optional<FitbitDayStats> {
    pqxx::result rows = tx.exec_params(kSelectFitbitDailyStats, user_id, date);
    if (rows.empty()) return std::nullopt;
    FitbitDayStats s;
    // A NULL column and a stored 0 look the same to the caller; only a missing row is told apart,
    // by nullopt.
    s.steps = optionalField<int64_t>(rows[0]["steps"]).value_or(0);
    s.floors = optionalField<int64_t>(rows[0]["floors"]).value_or(0);
    s.goal_steps = optionalField<int64_t>(rows[0]["goal_steps"]).value_or(0);
    s.goal_floors = optionalField<int64_t>(rows[0]["goal_floors"]).value_or(0);
    return s;
  });
}

}  // namespace zentrik::integrations

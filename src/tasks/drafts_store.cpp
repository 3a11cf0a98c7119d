/*
 * Holds the SQL for drafts and their chosen subtasks and runs it on a transaction that the caller
 * supplies. Nothing here commits, so a caller can join several calls into one change, as saving a
 * draft does. The pqxx calls run inside guarded, and their failures reach the caller as a Result
 * or Status. Parameters and result columns are matched by position, so a statement and the
 * function using it must change together.
 */
#include "tasks/drafts_store.h"

#include <functional>
#include <string>

#include "platform/db/fields.h"
#include "platform/db/pool.h"
#include "platform/db/select.h"
#include "platform/db/transaction.h"

namespace zentrik::tasks {
namespace {

using platform::Result;
using platform::Status;
using platform::db::guarded;
using platform::db::optionalField;

constexpr const char* kSelectTaskProgressionBase =
    "SELECT progression_base FROM tasks WHERE id = $1::bigint";

// The user is not part of the condition, so ownership of the task has to be settled before this id
// is used for a write.
constexpr const char* kSelectDraftIdOfTask =
    "SELECT id FROM task_drafts WHERE task_id = $1::bigint";

// NOW() is the start time of the transaction in PostgreSQL, so both times of a new draft are
// equal. RETURNING hands back the id without a second query.
constexpr const char* kInsertDraft = R"sql(
  INSERT INTO task_drafts (task_id, user_id, progression_value, auto_complete, created_at,
                           updated_at)
  VALUES ($1::bigint, $2::bigint, $3, $4, NOW(), NOW())
  RETURNING id)sql";

constexpr const char* kUpdateDraftValueAndFlag = R"sql(
  UPDATE task_drafts
  SET progression_value = $2, auto_complete = $3, updated_at = NOW()
  WHERE id = $1)sql";

// COALESCE takes the first argument that is not NULL: with 5 stored, passing NULL keeps 5 and
// passing 8 writes 8.
constexpr const char* kUpdateDraftFlagKeepingValue = R"sql(
  UPDATE task_drafts
  SET progression_value = COALESCE($2, progression_value), auto_complete = $3,
      updated_at = NOW()
  WHERE id = $1)sql";

constexpr const char* kUpdateDraftValue = R"sql(
  UPDATE task_drafts SET progression_value = $2, updated_at = NOW() WHERE id = $1)sql";

constexpr const char* kUpdateDraftValueKeepingMissing = R"sql(
  UPDATE task_drafts
  SET progression_value = COALESCE($2, progression_value), updated_at = NOW()
  WHERE id = $1)sql";

constexpr const char* kDeleteDraftSubtasks =
    "DELETE FROM task_draft_subtasks WHERE task_draft_id = $1";

// The parent condition keeps subtasks of other tasks out of a draft, whatever ids the client
// sends. An empty array matches no row.
constexpr const char* kSelectLiveSubtaskIds = R"sql(
  SELECT id FROM tasks
  WHERE parent_task_id = $1::bigint AND id = ANY($2::bigint[]) AND deleted = FALSE)sql";

// Without the conflict clause a repeated pair would raise an error, and PostgreSQL would then
// refuse the remaining statements of the transaction.
constexpr const char* kInsertDraftSubtask = R"sql(
  INSERT INTO task_draft_subtasks (task_draft_id, subtask_id) VALUES ($1, $2)
  ON CONFLICT (task_draft_id, subtask_id) DO NOTHING)sql";

constexpr const char* kSelectAutoCompleteDrafts =
    "SELECT task_id, user_id, progression_value FROM task_drafts WHERE auto_complete = TRUE";

// A task without a draft gives no rows, the same as a draft with no chosen subtasks.
constexpr const char* kSelectDraftSubtaskIdsOfTask = R"sql(
  SELECT tds.subtask_id
  FROM task_draft_subtasks tds
  JOIN task_drafts td ON td.id = tds.task_draft_id
  WHERE td.task_id = $1::bigint)sql";

// The ids of the first column; rows that do not read are skipped.
std::vector<int64_t> idColumn(const pqxx::result& rows) {
  std::vector<int64_t> out;
  for (const pqxx::row& r : rows) {
    try {
      // A NULL or non-numeric id throws here, which costs only that row and not the whole list.
      out.push_back(r[0].as<int64_t>());
    } catch (const std::exception&) {
    }
  }
  return out;
}

}  // namespace

Result<std::optional<double>> selectTaskProgressionBase(pqxx::transaction_base& tx,
                                                        int64_t task_id) {
  // A missing task and a NULL base both come out as nullopt. The return type is spelled out
  // because the two return statements have different types, which a lambda cannot deduce.
  return guarded([&]() -> std::optional<double> {
    pqxx::result rows = tx.exec_params(kSelectTaskProgressionBase, task_id);
    if (rows.empty()) return std::nullopt;
    return optionalField<double>(rows[0][0]);
  });
}

Result<std::optional<int64_t>> selectDraftIdOfTask(pqxx::transaction_base& tx, int64_t task_id) {
  return platform::db::selectOptionalId(tx, kSelectDraftIdOfTask, task_id);
}

Result<int64_t> insertDraft(pqxx::transaction_base& tx, int64_t task_id, int64_t user_id,
                            std::optional<double> progression_value, bool auto_complete) {
  // exec_params1 throws unless exactly one row comes back, so taking the first field needs no
  // check for emptiness.
  return guarded([&] {
    return tx.exec_params1(kInsertDraft, task_id, user_id, progression_value, auto_complete)[0]
        .as<int64_t>();
  });
}

Status updateDraft(pqxx::transaction_base& tx, int64_t draft_id, const DraftUpdate& u) {
  return guarded([&] {
    // Two independent choices select one of four statements: whether the flag is written at all,
    // and whether a missing value keeps the stored one or becomes NULL. The statements without the
    // flag take one parameter fewer.
    if (u.auto_complete) {
      tx.exec_params(u.keep_missing_value ? kUpdateDraftFlagKeepingValue : kUpdateDraftValueAndFlag,
                     draft_id, u.progression_value, *u.auto_complete);
    } else {
      tx.exec_params(u.keep_missing_value ? kUpdateDraftValueKeepingMissing : kUpdateDraftValue,
                     draft_id, u.progression_value);
    }
  });
}

Status deleteDraftSubtasks(pqxx::transaction_base& tx, int64_t draft_id) {
  return guarded([&] { tx.exec_params(kDeleteDraftSubtasks, draft_id); });
}

Result<std::vector<int64_t>> selectLiveSubtaskIds(pqxx::transaction_base& tx, int64_t task_id,
                                                  const std::vector<int64_t>& ids) {
  // The ids travel as a single text parameter, which the statement casts to a bigint array.
  return guarded(
      [&] { return idColumn(tx.exec_params(kSelectLiveSubtaskIds, task_id, intArrayText(ids))); });
}

Status insertDraftSubtask(pqxx::transaction_base& tx, int64_t draft_id, int64_t subtask_id) {
  return guarded([&] { tx.exec_params(kInsertDraftSubtask, draft_id, subtask_id); });
}

Result<std::vector<EndOfDayItem>> selectAutoCompleteDrafts(pqxx::transaction_base& tx,
                                                           const BadRowHandler& on_bad_row) {
  // Failures have two levels: a failed query ends the call with an error, while a row that cannot
  // be converted is left to on_bad_row.
  Result<pqxx::result> rows = guarded([&] { return tx.exec(kSelectAutoCompleteDrafts); });
  if (!rows) return std::move(rows).error();
  return platform::db::readRows<EndOfDayItem>(*rows, on_bad_row, [](const pqxx::row& r) {
    // A NULL progression value is valid and becomes nullopt, but a NULL task or user id makes the
    // conversion throw.
    return EndOfDayItem{r[0].as<int64_t>(), r[1].as<int64_t>(), optionalField<double>(r[2])};
  });
}

Result<std::vector<int64_t>> selectDraftSubtaskIdsOfTask(pqxx::transaction_base& tx,
                                                         int64_t task_id) {
  return guarded([&] { return idColumn(tx.exec_params(kSelectDraftSubtaskIdsOfTask, task_id)); });
}

}  // namespace zentrik::tasks

/*
 * Holds the SQL of completion and postponing, with one function around each statement. Every
 * function runs in the caller's transaction and commits nothing itself, so the caller decides the
 * order of the calls and what becomes visible together. Database calls and column lookups run
 * inside guarded, which hands their outcome back as a Result or Status. The functions that return
 * lists work in stages: a failed query or column lookup fails the call, while rows are converted
 * one by one with the caller's bad-row handler. The completion updates repeat the live check of
 * the reads, since a row may change between the two.
 */
#include "tasks/task_completion_store.h"

#include <functional>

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

// The owner is returned, not filtered on: a row found here may belong to another user, and
// comparing user_id is left to the caller. The interval is cast to text because the record keeps
// it as a string.
constexpr const char* kSelectTaskForCompletion = R"sql(
  SELECT id, name, reward_message, progression_base, repetition_period::text, repetition_date,
         user_id, wishlist_id
  FROM tasks
  WHERE id = $1::bigint AND deleted = FALSE)sql";

constexpr const char* kDeleteDraftOfTask = "DELETE FROM task_drafts WHERE task_id = $1::bigint";

// The inner join leaves out a reward whose project row does not exist. The id breaks ties, so
// rewards that share a position come back in a stable order.
constexpr const char* kSelectRewardsByPosition = R"sql(
  SELECT rc.position, p.name, rc.value, rc.use_progression
  FROM reward_configs rc
  JOIN projects p ON p.id = rc.project_id
  WHERE rc.task_id = $1::bigint
  ORDER BY rc.position, rc.id)sql";

// The parent condition keeps a request from reaching tasks outside this one. With ids {5, 5, 9},
// where 9 belongs to another parent, only the row of 5 comes back, and once. There is no ORDER BY,
// so the order of the rows is not defined.
constexpr const char* kSelectChosenSubtasks = R"sql(
  SELECT id, name, reward_message, progression_base
  FROM tasks
  WHERE parent_task_id = $1::bigint AND id = ANY($2::bigint[]) AND deleted = FALSE)sql";

constexpr const char* kSelectRewardsOfSubtasks = R"sql(
  SELECT rc.task_id, rc.position, p.name, rc.value, rc.use_progression
  FROM reward_configs rc
  JOIN projects p ON p.id = rc.project_id
  WHERE rc.task_id = ANY($1::bigint[])
  ORDER BY rc.task_id, rc.position, rc.id)sql";

// Each completion update also requires the row to be live, so that two completions racing for
// a one-off task cannot both succeed (and record its points twice).
constexpr const char* kRescheduleTask = R"sql(
  UPDATE tasks
  SET completed = completed + 1, last_completed_at = NOW(), next_show_at = $2::timestamptz
  WHERE id = $1::bigint AND deleted = FALSE)sql";

constexpr const char* kCompleteZeroPeriodTask = R"sql(
  UPDATE tasks
  SET completed = completed + 1, next_show_at = NULL
  WHERE id = $1::bigint AND deleted = FALSE)sql";

// Setting the flag that the WHERE clause tests is what makes this a one-time step. At PostgreSQL's
// default isolation level a second completion waits for the row, tests it again after the first
// commits, finds deleted = TRUE and changes 0 rows.
constexpr const char* kRetireTask = R"sql(
  UPDATE tasks
  SET completed = completed + 1, last_completed_at = NOW(), next_show_at = NULL, deleted = TRUE
  WHERE id = $1::bigint AND deleted = FALSE)sql";

// Uses the same conditions as kSelectChosenSubtasks; keep the two alike, or subtasks could be
// counted that were not read, or the reverse. An id listed twice still adds only 1.
constexpr const char* kCountSubtaskCompletions = R"sql(
  UPDATE tasks
  SET completed = completed + 1, last_completed_at = NOW()
  WHERE parent_task_id = $1::bigint AND id = ANY($2::bigint[]) AND deleted = FALSE)sql";

// The test on completed keeps updated_at unchanged when the wish was completed before.
constexpr const char* kCompleteWishlistItem = R"sql(
  UPDATE wishlist_items
  SET completed = TRUE, updated_at = NOW()
  WHERE id = $1::bigint AND completed = FALSE)sql";

// Completions of tasks linked to one wish touch each other's tasks through the reward policy;
// taking the wish first, before any task row, lets them queue instead of deadlocking.
constexpr const char* kLockWishlistItem =
    "SELECT id FROM wishlist_items WHERE id = $1::bigint FOR UPDATE";

constexpr const char* kSelectLiveTaskOwner =
    "SELECT user_id FROM tasks WHERE id = $1::bigint AND deleted = FALSE";

// Matches on id and owner only, so a soft-deleted task would be updated too; the live check is up
// to the caller.
constexpr const char* kUpdateTaskNextShowAt = R"sql(
  UPDATE tasks SET next_show_at = $3::timestamptz
  WHERE id = $1::bigint AND user_id = $2::bigint)sql";

// A NULL where the record needs text is a row that cannot be read, as a scan into a string
// would refuse it.
std::string requiredText(const pqxx::field& f) {
  // The effect depends on where this is thrown: in selectTaskForCompletion it fails the whole
  // call, in a row reader it concerns that one row.
  if (f.is_null()) {
    throw pqxx::conversion_error("converting NULL to string is unsupported (column " +
                                 std::string(f.name()) + ")");
  }
  return f.as<std::string>();
}

// No instant becomes SQL NULL, which clears the column. Otherwise the text carries its UTC offset,
// so the cast to timestamptz does not depend on the session's time zone.
std::optional<std::string> instantParam(std::optional<platform::Instant> t) {
  if (!t) return std::nullopt;
  return platform::formatRFC3339(*t, platform::utcZone());
}

// Where a result of either reward query holds the reward columns, looked up by name once per
// result rather than per row.
struct RewardColumns {
  // column_number throws when the result has no such column, so build this inside guarded.
  explicit RewardColumns(const pqxx::result& rows)
      : position(rows.column_number("position")),
        project_name(rows.column_number("name")),
        value(rows.column_number("value")),
        use_progression(rows.column_number("use_progression")) {}

  pqxx::row::size_type position, project_name, value, use_progression;
};

// Every column is required: as<T>() throws on NULL just as requiredText does, so a reward is read
// whole or not at all.
Reward readReward(const pqxx::row& r, const RewardColumns& at) {
  Reward reward;
  reward.position = r[at.position].as<int64_t>();
  reward.project_name = requiredText(r[at.project_name]);
  reward.value = r[at.value].as<double>();
  reward.use_progression = r[at.use_progression].as<bool>();
  return reward;
}

}  // namespace

Result<std::optional<CompletionTask>> selectTaskForCompletion(pqxx::transaction_base& tx,
                                                              int64_t task_id) {
  // The return type is spelled out because the lambda returns both nullopt and a CompletionTask,
  // which would not deduce to one type. No row is a normal result here, not an error.
  return guarded([&]() -> std::optional<CompletionTask> {
    pqxx::result rows = tx.exec_params(kSelectTaskForCompletion, task_id);
    if (rows.empty()) return std::nullopt;
    const pqxx::row& r = rows[0];
    CompletionTask t;
    t.id = r["id"].as<int64_t>();
    t.name = requiredText(r["name"]);
    t.reward_message = optionalField<std::string>(r["reward_message"]);
    t.progression_base = optionalField<double>(r["progression_base"]);
    t.repetition_period = optionalField<std::string>(r["repetition_period"]);
    t.repetition_date = optionalField<std::string>(r["repetition_date"]);
    t.user_id = r["user_id"].as<int64_t>();
    t.wishlist_id = optionalField<int64_t>(r["wishlist_id"]);
    return t;
  });
}

Status deleteDraftOfTask(pqxx::transaction_base& tx, int64_t task_id) {
  return guarded([&] { tx.exec_params(kDeleteDraftOfTask, task_id); });
}

Result<std::vector<Reward>> selectRewardsByPosition(pqxx::transaction_base& tx, int64_t task_id,
                                                    const BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectRewardsByPosition, task_id); });
  if (!rows) return std::move(rows).error();
  // Looked up outside the row reader, so that a missing column is one error for the call instead
  // of a bad row for each reward.
  Result<RewardColumns> at = guarded([&] { return RewardColumns(*rows); });
  if (!at) return std::move(at).error();
  return platform::db::readRows<Reward>(*rows, on_bad_row,
                                        [&](const pqxx::row& r) { return readReward(r, *at); });
}

Result<std::vector<SubtaskInfo>> selectChosenSubtasks(pqxx::transaction_base& tx, int64_t task_id,
                                                      const std::vector<int64_t>& ids,
                                                      const BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectChosenSubtasks, task_id, intArrayText(ids)); });
  if (!rows) return std::move(rows).error();
  struct SubtaskColumns {
    pqxx::row::size_type id, name, reward_message, progression_base;
  };
  Result<SubtaskColumns> at = guarded([&] {
    return SubtaskColumns{rows->column_number("id"), rows->column_number("name"),
                          rows->column_number("reward_message"),
                          rows->column_number("progression_base")};
  });
  if (!at) return std::move(at).error();
  return platform::db::readRows<SubtaskInfo>(*rows, on_bad_row, [&](const pqxx::row& r) {
    SubtaskInfo s;
    s.id = r[at->id].as<int64_t>();
    s.name = requiredText(r[at->name]);
    s.rewardMessage = optionalField<std::string>(r[at->reward_message]);
    s.progressionBase = optionalField<double>(r[at->progression_base]);
    return s;
  });
}

// The owner's id travels with each reward because one query serves several subtasks; the caller
// uses it to sort the rewards back to their tasks.
Result<std::vector<std::pair<int64_t, Reward>>> selectRewardsOfSubtasks(
    pqxx::transaction_base& tx, const std::vector<int64_t>& task_ids,
    const BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectRewardsOfSubtasks, intArrayText(task_ids)); });
  if (!rows) return std::move(rows).error();
  Result<RewardColumns> at = guarded([&] { return RewardColumns(*rows); });
  Result<pqxx::row::size_type> task_column =
      guarded([&] { return rows->column_number("task_id"); });
  if (!at) return std::move(at).error();
  if (!task_column) return std::move(task_column).error();
  return platform::db::readRows<std::pair<int64_t, Reward>>(
      *rows, on_bad_row, [&](const pqxx::row& r) {
        return std::make_pair(r[*task_column].as<int64_t>(), readReward(r, *at));
      });
}

// Only kReschedule uses next_show_at; the other two steps clear the column whatever is passed. A
// new step needs its own case here, since r would otherwise stay an empty result.
Result<bool> updateTaskCompletion(pqxx::transaction_base& tx, int64_t task_id, CompletionStep step,
                                  std::optional<platform::Instant> next_show_at) {
  return guarded([&] {
    pqxx::result r;
    switch (step) {
      case CompletionStep::kReschedule:
        r = tx.exec_params(kRescheduleTask, task_id, instantParam(next_show_at));
        break;
      case CompletionStep::kZeroPeriod:
        r = tx.exec_params(kCompleteZeroPeriodTask, task_id);
        break;
      case CompletionStep::kRetire:
        r = tx.exec_params(kRetireTask, task_id);
        break;
    }
    // The id matches at most one row, so this is 1 for a completion that took effect and 0 when
    // the task was no longer live. The zero is no database error, so the caller has to test the
    // bool as well as the Result.
    return r.affected_rows() > 0;
  });
}

Status countSubtaskCompletions(pqxx::transaction_base& tx, int64_t task_id,
                               const std::vector<int64_t>& ids) {
  return guarded([&] { tx.exec_params(kCountSubtaskCompletions, task_id, intArrayText(ids)); });
}

Status completeWishlistItem(pqxx::transaction_base& tx, int64_t wish_id) {
  return guarded([&] { tx.exec_params(kCompleteWishlistItem, wish_id); });
}

// Call it before any statement that locks a task row; taken later, the lock no longer prevents the
// deadlock it is there for. The selected id is not needed, only the lock.
Status lockWishlistItem(pqxx::transaction_base& tx, int64_t wish_id) {
  return guarded([&] { tx.exec_params(kLockWishlistItem, wish_id); });
}

Result<std::optional<int64_t>> selectLiveTaskOwner(pqxx::transaction_base& tx, int64_t task_id) {
  return platform::db::selectOptionalId(tx, kSelectLiveTaskOwner, task_id);
}

// Success means that the statement ran, not that a row matched: an unknown id or another user's
// task also gives an ok Status.
Status updateTaskNextShowAt(pqxx::transaction_base& tx, int64_t task_id, int64_t user_id,
                            std::optional<platform::Instant> next_show_at) {
  return guarded(
      [&] { tx.exec_params(kUpdateTaskNextShowAt, task_id, user_id, instantParam(next_show_at)); });
}

}  // namespace zentrik::tasks

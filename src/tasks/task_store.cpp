/*
 * Runs the SQL statements that read tasks, subtasks, rewards, drafts and the wish, test and
 * purchase data linked to them, plus the one that marks a task deleted. Each function works in a
 * transaction handed in by the caller and never commits it, so several calls can share one. The
 * usual path is to run the statement under `guarded`, return early on its error, find the column
 * positions, and then turn rows into model types. Readers of a single row convert it inside
 * `guarded`, so a bad field fails the call; most readers of many rows take a handler for rows that
 * cannot be read.
 */
#include "tasks/task_store.h"

#include <chrono>
#include <exception>
#include <utility>

#include "platform/db/fields.h"
#include "platform/db/select.h"
#include "platform/db/transaction.h"
#include "platform/json.h"

namespace zentrik::tasks {
namespace {

using platform::Result;
using platform::Status;
using platform::db::guarded;
using platform::db::optionalField;

// Instants travel as whole microseconds since the epoch, so nothing depends on the text form of
// the session's zone. "Done today" compares calendar dates in the session's zone (TIMEZONE).
// Project names come back as a JSON array text: pqxx 6 has no reader for text arrays that copes
// with every name.
constexpr const char* kSelectTaskList = R"sql(
  SELECT t.id, t.name, t.completed,
         (EXTRACT(EPOCH FROM t.last_completed_at) * 1000000)::bigint AS last_completed_micros,
         (EXTRACT(EPOCH FROM t.next_show_at) * 1000000)::bigint AS next_show_micros,
         t.repetition_period::text AS repetition_period, t.repetition_date, t.progression_base,
         t.wishlist_id, t.config_id, t.purchase_config_id, t.reward_policy, t.group_name,
         (SELECT COUNT(*) FROM tasks s
           WHERE s.parent_task_id = t.id AND s.deleted = FALSE) AS subtasks_count,
         (SELECT COALESCE(json_agg(DISTINCT p.name), '[]'::json)::text
            FROM reward_configs rc
            JOIN projects p ON p.id = rc.project_id
           WHERE p.name <> ''
             AND (rc.task_id = t.id
                  OR rc.task_id IN (SELECT s.id FROM tasks s
                                     WHERE s.parent_task_id = t.id AND s.deleted = FALSE)))
           AS project_names,
         COALESCE(d.auto_complete, FALSE) AS auto_complete,
         d.progression_value
    FROM tasks t
    LEFT JOIN task_drafts d ON d.task_id = t.id AND d.user_id = t.user_id
   WHERE t.user_id = $1::bigint AND t.parent_task_id IS NULL AND t.deleted = FALSE
   ORDER BY (t.last_completed_at IS NOT NULL AND t.last_completed_at::date >= CURRENT_DATE),
            CASE WHEN t.last_completed_at IS NULL OR t.last_completed_at::date < CURRENT_DATE
                 THEN t.completed END DESC,
            CASE WHEN t.last_completed_at IS NULL OR t.last_completed_at::date < CURRENT_DATE
                 THEN t.id END,
            COALESCE(t.next_show_at, '9999-12-31'::timestamptz))sql";

constexpr const char* kSelectTaskOwner = "SELECT user_id FROM tasks WHERE id = $1::bigint";

// The row stays in the table and drops out of the queries that ask for deleted = FALSE. The owner
// is part of the condition, so another user's id matches no row. Subtask rows are not touched and
// keep their own flag.
constexpr const char* kMarkTaskDeleted =
    "UPDATE tasks SET deleted = TRUE WHERE id = $1::bigint AND user_id = $2::bigint";

// Both repetition columns turn NULL into '' here, so the reader can take them as plain strings and
// needs only one test for "none". There is no condition on parent_task_id, which is why a
// subtask's id works too.
constexpr const char* kSelectTaskDetailRow = R"sql(
  SELECT id, name, completed,
         (EXTRACT(EPOCH FROM last_completed_at) * 1000000)::bigint AS last_completed_micros,
         (EXTRACT(EPOCH FROM next_show_at) * 1000000)::bigint AS next_show_micros,
         reward_message, progression_base,
         COALESCE(repetition_period::text, '') AS repetition_period,
         COALESCE(repetition_date, '') AS repetition_date,
         wishlist_id, config_id, purchase_config_id, reward_policy, group_name
    FROM tasks
   WHERE id = $1::bigint AND user_id = $2::bigint AND deleted = FALSE)sql";

// The id breaks ties between rewards with the same position, so the order is the same on every
// read. The inner join leaves out a reward that has no matching project.
constexpr const char* kSelectTaskRewards = R"sql(
  SELECT rc.id, rc.position, p.name, rc.value, rc.use_progression
    FROM reward_configs rc
    JOIN projects p ON p.id = rc.project_id
   WHERE rc.task_id = $1::bigint
   ORDER BY rc.position, rc.id)sql";

// A missing position sorts by the row's own id. With subtask 7 without a position and subtask 9 at
// position 2, the sort keys are 7 and 2, so 9 comes first. The second key settles equal values.
constexpr const char* kSelectLiveSubtasks = R"sql(
  SELECT id, name, completed,
         (EXTRACT(EPOCH FROM last_completed_at) * 1000000)::bigint AS last_completed_micros,
         reward_message, progression_base, position
    FROM tasks
   WHERE parent_task_id = $1::bigint AND deleted = FALSE
   ORDER BY COALESCE(position, id), id)sql";

// Sorting by task_id first keeps the rewards of one task next to each other, so a caller can group
// them in one pass. The column aliases match those of the single-task query, which lets both share
// one row reader.
constexpr const char* kSelectRewardsOfTasks = R"sql(
  SELECT rc.task_id, rc.id, rc.position, p.name, rc.value, rc.use_progression
    FROM reward_configs rc
    JOIN projects p ON p.id = rc.project_id
   WHERE rc.task_id = ANY($1::bigint[])
   ORDER BY rc.task_id, rc.position, rc.id)sql";

// The reader takes these columns by position, so the select list and the indexes in
// `selectUserDraft` must change together.
constexpr const char* kSelectUserDraft = R"sql(
  SELECT id, progression_value, auto_complete
    FROM task_drafts
   WHERE task_id = $1::bigint AND user_id = $2::bigint
   LIMIT 1)sql";

constexpr const char* kSelectDraftSubtaskIds =
    "SELECT subtask_id FROM task_draft_subtasks WHERE task_draft_id = $1::bigint";

constexpr const char* kSelectLiveWishName =
    "SELECT name FROM wishlist_items WHERE id = $1::bigint AND deleted = FALSE";

// Read by position in `selectConfig`: words_count is column 0 and max_cards is column 1.
constexpr const char* kSelectConfig =
    "SELECT words_count, max_cards FROM configs WHERE id = $1::bigint";

constexpr const char* kSelectConfigDictionaryIds =
    "SELECT dictionary_id FROM config_dictionaries WHERE config_id = $1::bigint";

// Read by position in `selectPurchaseBoards`. Without an ORDER BY the database may return the
// boards in any order.
constexpr const char* kSelectPurchaseBoards = R"sql(
  SELECT pcb.board_id, sb.name, pcb.group_name
    FROM purchase_config_boards pcb
    JOIN shopping_boards sb ON sb.id = pcb.board_id
   WHERE pcb.purchase_config_id = $1::bigint)sql";

// The null test has to come first, because pqxx throws when a NULL field is converted to an
// integer. Expects a column already turned into whole microseconds by the query.
std::optional<platform::Instant> optionalInstant(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return instantFromMicros(f.as<int64_t>());
}

// Turns the JSON array text of the list query into plain strings. The text ["Home","",3] gives
// just "Home", and [] gives an empty list, which is what the query sends for a task with no
// projects. Text that is not a JSON array throws; `eachTaskListRow` catches that and treats the
// row as unreadable.
std::vector<std::string> namesFromJson(const std::string& text) {
  Result<platform::OrderedJson> parsed = platform::parseJson(text);
  if (!parsed || !parsed->is_array()) throw std::runtime_error("unreadable project names");
  std::vector<std::string> out;
  for (const platform::OrderedJson& v : *parsed) {
    if (v.is_string() && !v.get<std::string>().empty()) out.push_back(v.get<std::string>());
  }
  return out;
}

// Where a result of the list query holds each column, looked up by name once per result.
struct TaskListColumns {
  // `column_number` throws when the result has no column of that name, so build this inside
  // `guarded`. A column renamed in the query must be renamed here as well, or the whole list fails
  // and not just one row.
  explicit TaskListColumns(const pqxx::result& rows)
      : id(rows.column_number("id")),
        name(rows.column_number("name")),
        completed(rows.column_number("completed")),
        last_completed_micros(rows.column_number("last_completed_micros")),
        next_show_micros(rows.column_number("next_show_micros")),
        repetition_period(rows.column_number("repetition_period")),
        repetition_date(rows.column_number("repetition_date")),
        progression_base(rows.column_number("progression_base")),
        wishlist_id(rows.column_number("wishlist_id")),
        config_id(rows.column_number("config_id")),
        purchase_config_id(rows.column_number("purchase_config_id")),
        reward_policy(rows.column_number("reward_policy")),
        group_name(rows.column_number("group_name")),
        subtasks_count(rows.column_number("subtasks_count")),
        project_names(rows.column_number("project_names")),
        auto_complete(rows.column_number("auto_complete")),
        draft_progression_value(rows.column_number("progression_value")) {}

  pqxx::row::size_type id, name, completed, last_completed_micros, next_show_micros,
      repetition_period, repetition_date, progression_base, wishlist_id, config_id,
      purchase_config_id, reward_policy, group_name, subtasks_count, project_names, auto_complete,
      draft_progression_value;
};

// Converts one row of the list query and throws when a field cannot be read. Fields taken with a
// plain `as` must not be NULL; those that may be go through `optionalField` or `optionalInstant`.
// The query does not select reward_message or position, so these keep their initial values.
Task taskListRow(const pqxx::row& r, const TaskListColumns& at) {
  Task t;
  t.id = r[at.id].as<int64_t>();
  t.name = r[at.name].as<std::string>();
  t.completed = r[at.completed].as<int64_t>();
  t.last_completed_at = optionalInstant(r[at.last_completed_micros]);
  t.next_show_at = optionalInstant(r[at.next_show_micros]);
  t.repetition_period = optionalField<std::string>(r[at.repetition_period]);
  t.repetition_date = optionalField<std::string>(r[at.repetition_date]);
  t.progression_base = optionalField<double>(r[at.progression_base]);
  t.wishlist_id = optionalField<int64_t>(r[at.wishlist_id]);
  t.config_id = optionalField<int64_t>(r[at.config_id]);
  t.purchase_config_id = optionalField<int64_t>(r[at.purchase_config_id]);
  t.reward_policy = optionalField<std::string>(r[at.reward_policy]);
  t.group_name = optionalField<std::string>(r[at.group_name]);
  // An empty group name counts as no group, so later code has a single state to test for.
  if (t.group_name && t.group_name->empty()) t.group_name.reset();
  t.subtasks_count = r[at.subtasks_count].as<int64_t>();
  t.project_names = namesFromJson(r[at.project_names].as<std::string>());
  // Presence decides, not the value: a progression base of 0 still sets the flag, and only NULL
  // leaves it off.
  t.has_progression = t.progression_base.has_value();
  // Comes from the user's draft. The query supplies FALSE when there is no draft, so a plain bool
  // is enough here, while the draft's progression value below stays absent in that case.
  t.auto_complete = r[at.auto_complete].as<bool>();
  t.draft_progression_value = optionalField<double>(r[at.draft_progression_value]);
  return t;
}

// Where a result of either reward query holds the reward columns.
struct RewardColumns {
  // Serves both reward queries because they use the same column names. The column called "name" is
  // the project's name, not the reward's. Throws on a missing column, like `TaskListColumns`.
  explicit RewardColumns(const pqxx::result& rows)
      : id(rows.column_number("id")),
        position(rows.column_number("position")),
        project_name(rows.column_number("name")),
        value(rows.column_number("value")),
        use_progression(rows.column_number("use_progression")) {}

  pqxx::row::size_type id, position, project_name, value, use_progression;
};

// No field is optional here, so a NULL in any of them throws and makes the row a bad one.
TaskReward rewardRow(const pqxx::row& r, const RewardColumns& at) {
  TaskReward out;
  out.id = r[at.id].as<int64_t>();
  out.position = r[at.position].as<int64_t>();
  out.project_name = r[at.project_name].as<std::string>();
  out.value = r[at.value].as<double>();
  out.use_progression = r[at.use_progression].as<bool>();
  return out;
}

}  // namespace

// For the ids 3 and 14 the loop appends "3", then a comma and "14", giving "{3,14}". An empty list
// gives "{}", which PostgreSQL reads as an array with no elements. Integers need no quoting or
// escaping in this form.
std::string intArrayText(const std::vector<int64_t>& ids) {
  std::string out = "{";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  out += '}';
  return out;
}

// The query and all conversions sit in one `guarded` call, so there are three outcomes: an error,
// nullopt for no matching row, or the task. A bad field fails the call, as there is no other row
// to carry on with. Values worked out only for the list, such as has_progression, subtasks_count
// and project_names, are not filled in here.
Result<std::optional<Task>> selectTaskDetailRow(pqxx::transaction_base& tx, int64_t task_id,
                                                int64_t user_id) {
  return guarded([&]() -> std::optional<Task> {
    pqxx::result rows = tx.exec_params(kSelectTaskDetailRow, task_id, user_id);
    if (rows.empty()) return std::nullopt;
    const pqxx::row& r = rows[0];
    Task t;
    t.id = r["id"].as<int64_t>();
    t.name = r["name"].as<std::string>();
    t.completed = r["completed"].as<int64_t>();
    t.last_completed_at = optionalInstant(r["last_completed_micros"]);
    t.next_show_at = optionalInstant(r["next_show_micros"]);
    t.reward_message = optionalField<std::string>(r["reward_message"]);
    t.progression_base = optionalField<double>(r["progression_base"]);
    // The query has already replaced NULL with '', so this conversion cannot fail on a NULL. An
    // empty text leaves the optional unset.
    std::string period = r["repetition_period"].as<std::string>();
    if (!period.empty()) t.repetition_period = std::move(period);
    std::string date = r["repetition_date"].as<std::string>();
    if (!date.empty()) t.repetition_date = std::move(date);
    t.wishlist_id = optionalField<int64_t>(r["wishlist_id"]);
    t.config_id = optionalField<int64_t>(r["config_id"]);
    t.purchase_config_id = optionalField<int64_t>(r["purchase_config_id"]);
    t.reward_policy = optionalField<std::string>(r["reward_policy"]);
    t.group_name = optionalField<std::string>(r["group_name"]);
    if (t.group_name && t.group_name->empty()) t.group_name.reset();
    return t;
  });
}

// Errors fall into two levels. A failed statement or a missing column ends the call, while the
// conversion of single rows is left to `readRows` together with the caller's handler.
Result<std::vector<TaskReward>> selectTaskRewards(pqxx::transaction_base& tx, int64_t task_id,
                                                  const BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows = guarded([&] { return tx.exec_params(kSelectTaskRewards, task_id); });
  if (!rows) return std::move(rows).error();
  // Positions are looked up once, before the rows, and under `guarded` because the constructor can
  // throw.
  Result<RewardColumns> at = guarded([&] { return RewardColumns(*rows); });
  if (!at) return std::move(at).error();
  return platform::db::readRows<TaskReward>(*rows, on_bad_row,
                                            [&](const pqxx::row& r) { return rewardRow(r, *at); });
}

Result<std::vector<Subtask>> selectLiveSubtasks(pqxx::transaction_base& tx, int64_t task_id,
                                                const BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows = guarded([&] { return tx.exec_params(kSelectLiveSubtasks, task_id); });
  if (!rows) return std::move(rows).error();
  // These members share one type and are filled by position below, so their order must match the
  // initializer. Swapping two entries would still compile and would read the wrong columns.
  struct SubtaskColumns {
    pqxx::row::size_type id, name, completed, last_completed_micros, reward_message,
        progression_base, position;
  };
  Result<SubtaskColumns> at = guarded([&] {
    return SubtaskColumns{rows->column_number("id"),
                          rows->column_number("name"),
                          rows->column_number("completed"),
                          rows->column_number("last_completed_micros"),
                          rows->column_number("reward_message"),
                          rows->column_number("progression_base"),
                          rows->column_number("position")};
  });
  if (!at) return std::move(at).error();
  // Fills only the fields this query selects. Rewards are not read here; `selectRewardsOfTasks`
  // can fetch them for all the subtasks in one statement.
  return platform::db::readRows<Subtask>(*rows, on_bad_row, [&](const pqxx::row& r) {
    Subtask s;
    s.task.id = r[at->id].as<int64_t>();
    s.task.name = r[at->name].as<std::string>();
    s.task.completed = r[at->completed].as<int64_t>();
    s.task.last_completed_at = optionalInstant(r[at->last_completed_micros]);
    s.task.reward_message = optionalField<std::string>(r[at->reward_message]);
    s.task.progression_base = optionalField<double>(r[at->progression_base]);
    s.task.position = optionalField<int64_t>(r[at->position]);
    return s;
  });
}

Result<std::vector<std::pair<int64_t, TaskReward>>> selectRewardsOfTasks(
    pqxx::transaction_base& tx, const std::vector<int64_t>& task_ids,
    const BadRowHandler& on_bad_row) {
  // The ids travel as one text parameter that the statement casts to bigint[], so its text is the
  // same for any number of tasks. With no ids the array is empty and no row matches.
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectRewardsOfTasks, intArrayText(task_ids)); });
  if (!rows) return std::move(rows).error();
  Result<RewardColumns> at = guarded([&] { return RewardColumns(*rows); });
  // Looked up apart from `RewardColumns`, because the single-task reward query has no task_id
  // column and the shared constructor would throw on it.
  Result<pqxx::row::size_type> task_column =
      guarded([&] { return rows->column_number("task_id"); });
  if (!at) return std::move(at).error();
  if (!task_column) return std::move(task_column).error();
  return platform::db::readRows<std::pair<int64_t, TaskReward>>(
      *rows, on_bad_row, [&](const pqxx::row& r) {
        // Pairs each reward with its task id, since `TaskReward` is filled with nothing that tells
        // which task it belongs to.
        return std::make_pair(r[*task_column].as<int64_t>(), rewardRow(r, *at));
      });
}

// nullopt means the user has no draft for the task. Within a draft, auto_complete stays optional,
// so a stored NULL can be told from FALSE, unlike in the list query, which merges the two.
Result<std::optional<DraftRow>> selectUserDraft(pqxx::transaction_base& tx, int64_t task_id,
                                                int64_t user_id) {
  return guarded([&]() -> std::optional<DraftRow> {
    pqxx::result rows = tx.exec_params(kSelectUserDraft, task_id, user_id);
    if (rows.empty()) return std::nullopt;
    DraftRow d;
    d.id = rows[0][0].as<int64_t>();
    d.progression_value = optionalField<double>(rows[0][1]);
    d.auto_complete = optionalField<bool>(rows[0][2]);
    return d;
  });
}

Result<std::vector<int64_t>> selectDraftSubtaskIds(pqxx::transaction_base& tx, int64_t draft_id,
                                                   const BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectDraftSubtaskIds, draft_id); });
  if (!rows) return std::move(rows).error();
  return platform::db::readRows<int64_t>(*rows, on_bad_row,
                                         [](const pqxx::row& r) { return r[0].as<int64_t>(); });
}

// A missing wish and a deleted one both give nullopt. A NULL name is different: the conversion
// throws and the call returns an error.
Result<std::optional<std::string>> selectLiveWishName(pqxx::transaction_base& tx, int64_t wish_id) {
  return guarded([&]() -> std::optional<std::string> {
    pqxx::result rows = tx.exec_params(kSelectLiveWishName, wish_id);
    if (rows.empty()) return std::nullopt;
    return rows[0][0].as<std::string>();
  });
}

Result<ConfigRow> selectConfig(pqxx::transaction_base& tx, int64_t config_id) {
  Result<pqxx::result> rows = guarded([&] { return tx.exec_params(kSelectConfig, config_id); });
  if (!rows) return std::move(rows).error();
  // The return type has no empty state, so a missing configuration is reported as an error, unlike
  // a missing draft or wish.
  if (rows->empty()) return platform::errorf("sql: no rows in result set");
  return guarded([&] {
    ConfigRow c;
    c.words_count = (*rows)[0][0].as<int64_t>();
    c.max_cards = optionalField<int64_t>((*rows)[0][1]);
    return c;
  });
}

// Takes no bad-row handler from the caller and passes none on. The query sets no order, so callers
// must not rely on the sequence of the ids.
Result<std::vector<int64_t>> selectConfigDictionaryIds(pqxx::transaction_base& tx,
                                                       int64_t config_id) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectConfigDictionaryIds, config_id); });
  if (!rows) return std::move(rows).error();
  return platform::db::readRows<int64_t>(*rows, nullptr,
                                         [](const pqxx::row& r) { return r[0].as<int64_t>(); });
}

Result<std::vector<PurchaseBoardInfo>> selectPurchaseBoards(pqxx::transaction_base& tx,
                                                            int64_t purchase_config_id,
                                                            const BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectPurchaseBoards, purchase_config_id); });
  if (!rows) return std::move(rows).error();
  return platform::db::readRows<PurchaseBoardInfo>(*rows, on_bad_row, [](const pqxx::row& r) {
    PurchaseBoardInfo b;
    b.board_id = r[0].as<int64_t>();
    b.board_name = r[1].as<std::string>();
    b.group_name = optionalField<std::string>(r[2]);
    return b;
  });
}

// Counterpart of the EXTRACT(EPOCH ...) * 1000000 expressions in the queries: 1.5 seconds after
// the epoch arrives as 1500000 and becomes that same instant. Factor and unit must change
// together.
platform::Instant instantFromMicros(int64_t micros) {
  return platform::Instant(std::chrono::microseconds(micros));
}

// Collects what `eachTaskListRow` hands over, in the same order. The task is passed by const
// reference, so it is copied into the list.
Result<std::vector<Task>> selectTaskList(
    pqxx::transaction_base& tx, int64_t user_id,
    const std::function<void(const std::string&)>& on_bad_row) {
  std::vector<Task> out;
  Status read = eachTaskListRow(tx, user_id, on_bad_row, [&](const Task& t) { out.push_back(t); });
  if (!read) return std::move(read).error();
  return out;
}

// Tasks not done today come first, by completed count from high to low and then by id; those done
// today follow, by next_show_at with missing dates last. So with A at 2 completions, B at 5 and C
// done today, the order is B, A, C. The whole result is fetched before the loop, so when an error
// is returned `take` has not been called.
Status eachTaskListRow(pqxx::transaction_base& tx, int64_t user_id,
                       const std::function<void(const std::string&)>& on_bad_row,
                       const std::function<void(const Task&)>& take) {
  Result<pqxx::result> rows = guarded([&] { return tx.exec_params(kSelectTaskList, user_id); });
  if (!rows) return std::move(rows).error();
  Result<TaskListColumns> at = guarded([&] { return TaskListColumns(*rows); });
  if (!at) return std::move(at).error();
  for (const pqxx::row& r : *rows) {
    // Declared outside the try block so that `take` can run after it. An exception thrown by
    // `take` then reaches the caller and is not reported as an unreadable row.
    Task t;
    try {
      t = taskListRow(r, *at);
    } catch (const std::exception& e) {
      // Must hold a callable function, since calling an empty std::function throws. The loop then
      // goes on with the next row.
      on_bad_row(platform::db::errorFromException(e).message);
      continue;
    }
    take(t);
  }
  // Success means the query ran; rows may still have been left out, and only `on_bad_row` tells of
  // them.
  return {};
}

Result<std::optional<int64_t>> selectTaskOwner(pqxx::transaction_base& tx, int64_t task_id) {
  return platform::db::selectOptionalId(tx, kSelectTaskOwner, task_id);
}

// The number of changed rows is not returned. An id that does not exist or belongs to someone else
// changes nothing and still gives success, so a caller that must tell these cases apart has to
// look up the owner.
Status markTaskDeleted(pqxx::transaction_base& tx, int64_t task_id, int64_t user_id) {
  return guarded([&] { tx.exec_params(kMarkTaskDeleted, task_id, user_id); });
}

}  // namespace zentrik::tasks

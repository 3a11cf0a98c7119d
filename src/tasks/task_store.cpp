#include "tasks/task_store.h"

#include <chrono>
#include <exception>
#include <utility>

#include "platform/db/fields.h"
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
         (EXTRACT(EPOCH FROM t.last_completed_at) * 1000000)::bigint,
         (EXTRACT(EPOCH FROM t.next_show_at) * 1000000)::bigint,
         t.repetition_period::text, t.repetition_date, t.progression_base,
         t.wishlist_id, t.config_id, t.purchase_config_id, t.reward_policy, t.group_name,
         (SELECT COUNT(*) FROM tasks s WHERE s.parent_task_id = t.id AND s.deleted = FALSE),
         (SELECT COALESCE(json_agg(DISTINCT p.name), '[]'::json)::text
            FROM reward_configs rc
            JOIN projects p ON p.id = rc.project_id
           WHERE p.name <> ''
             AND (rc.task_id = t.id
                  OR rc.task_id IN (SELECT s.id FROM tasks s
                                     WHERE s.parent_task_id = t.id AND s.deleted = FALSE))),
         COALESCE(d.auto_complete, FALSE),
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

constexpr const char* kMarkTaskDeleted =
    "UPDATE tasks SET deleted = TRUE WHERE id = $1::bigint AND user_id = $2::bigint";

constexpr const char* kSelectTaskDetailRow = R"sql(
  SELECT id, name, completed,
         (EXTRACT(EPOCH FROM last_completed_at) * 1000000)::bigint,
         (EXTRACT(EPOCH FROM next_show_at) * 1000000)::bigint,
         reward_message, progression_base,
         COALESCE(repetition_period::text, ''), COALESCE(repetition_date, ''),
         wishlist_id, config_id, purchase_config_id, reward_policy, group_name
    FROM tasks
   WHERE id = $1::bigint AND user_id = $2::bigint AND deleted = FALSE)sql";

constexpr const char* kSelectTaskRewards = R"sql(
  SELECT rc.id, rc.position, p.name, rc.value, rc.use_progression
    FROM reward_configs rc
    JOIN projects p ON p.id = rc.project_id
   WHERE rc.task_id = $1::bigint
   ORDER BY rc.position, rc.id)sql";

constexpr const char* kSelectLiveSubtasks = R"sql(
  SELECT id, name, completed,
         (EXTRACT(EPOCH FROM last_completed_at) * 1000000)::bigint,
         reward_message, progression_base, position
    FROM tasks
   WHERE parent_task_id = $1::bigint AND deleted = FALSE
   ORDER BY COALESCE(position, id), id)sql";

constexpr const char* kSelectRewardsOfTasks = R"sql(
  SELECT rc.task_id, rc.id, rc.position, p.name, rc.value, rc.use_progression
    FROM reward_configs rc
    JOIN projects p ON p.id = rc.project_id
   WHERE rc.task_id = ANY($1::bigint[])
   ORDER BY rc.task_id, rc.position, rc.id)sql";

constexpr const char* kSelectUserDraft = R"sql(
  SELECT id, progression_value, auto_complete
    FROM task_drafts
   WHERE task_id = $1::bigint AND user_id = $2::bigint
   LIMIT 1)sql";

constexpr const char* kSelectDraftSubtaskIds =
    "SELECT subtask_id FROM task_draft_subtasks WHERE task_draft_id = $1::bigint";

constexpr const char* kSelectLiveWishName =
    "SELECT name FROM wishlist_items WHERE id = $1::bigint AND deleted = FALSE";

constexpr const char* kSelectConfig =
    "SELECT words_count, max_cards FROM configs WHERE id = $1::bigint";

constexpr const char* kSelectConfigDictionaryIds =
    "SELECT dictionary_id FROM config_dictionaries WHERE config_id = $1::bigint";

constexpr const char* kSelectPurchaseBoards = R"sql(
  SELECT pcb.board_id, sb.name, pcb.group_name
    FROM purchase_config_boards pcb
    JOIN shopping_boards sb ON sb.id = pcb.board_id
   WHERE pcb.purchase_config_id = $1::bigint)sql";

std::optional<platform::Instant> optionalInstant(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return instantFromMicros(f.as<int64_t>());
}

std::vector<std::string> namesFromJson(const std::string& text) {
  Result<platform::OrderedJson> parsed = platform::parseJson(text);
  if (!parsed || !parsed->is_array()) throw std::runtime_error("unreadable project names");
  std::vector<std::string> out;
  for (const platform::OrderedJson& v : *parsed) {
    if (v.is_string() && !v.get<std::string>().empty()) out.push_back(v.get<std::string>());
  }
  return out;
}

Task taskListRow(const pqxx::row& r) {
  Task t;
  t.id = r[0].as<int64_t>();
  t.name = r[1].as<std::string>();
  t.completed = r[2].as<int64_t>();
  t.last_completed_at = optionalInstant(r[3]);
  t.next_show_at = optionalInstant(r[4]);
  t.repetition_period = optionalField<std::string>(r[5]);
  t.repetition_date = optionalField<std::string>(r[6]);
  t.progression_base = optionalField<double>(r[7]);
  t.wishlist_id = optionalField<int64_t>(r[8]);
  t.config_id = optionalField<int64_t>(r[9]);
  t.purchase_config_id = optionalField<int64_t>(r[10]);
  t.reward_policy = optionalField<std::string>(r[11]);
  t.group_name = optionalField<std::string>(r[12]);
  if (t.group_name && t.group_name->empty()) t.group_name.reset();
  t.subtasks_count = r[13].as<int64_t>();
  t.project_names = namesFromJson(r[14].as<std::string>());
  t.has_progression = t.progression_base.has_value();
  t.auto_complete = r[15].as<bool>();
  t.draft_progression_value = optionalField<double>(r[16]);
  return t;
}

TaskReward rewardRow(const pqxx::row& r, int first) {
  TaskReward out;
  out.id = r[first].as<int64_t>();
  out.position = r[first + 1].as<int64_t>();
  out.project_name = r[first + 2].as<std::string>();
  out.value = r[first + 3].as<double>();
  out.use_progression = r[first + 4].as<bool>();
  return out;
}

// Runs `read(row)` for each row; a row whose reading throws goes to `on_bad_row`.
template <typename T, typename Read>
std::vector<T> readRows(const pqxx::result& rows, const BadRowHandler& on_bad_row, Read read) {
  std::vector<T> out;
  out.reserve(rows.size());
  for (const pqxx::row& r : rows) {
    try {
      out.push_back(read(r));
    } catch (const std::exception& e) {
      if (on_bad_row) on_bad_row(platform::db::errorFromException(e).message);
    }
  }
  return out;
}

}  // namespace

std::string intArrayText(const std::vector<int64_t>& ids) {
  std::string out = "{";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  out += '}';
  return out;
}

Result<std::optional<Task>> selectTaskDetailRow(pqxx::transaction_base& tx, int64_t task_id,
                                                int64_t user_id) {
  return guarded([&]() -> std::optional<Task> {
    pqxx::result rows = tx.exec_params(kSelectTaskDetailRow, task_id, user_id);
    if (rows.empty()) return std::nullopt;
    const pqxx::row& r = rows[0];
    Task t;
    t.id = r[0].as<int64_t>();
    t.name = r[1].as<std::string>();
    t.completed = r[2].as<int64_t>();
    t.last_completed_at = optionalInstant(r[3]);
    t.next_show_at = optionalInstant(r[4]);
    t.reward_message = optionalField<std::string>(r[5]);
    t.progression_base = optionalField<double>(r[6]);
    std::string period = r[7].as<std::string>();
    if (!period.empty()) t.repetition_period = std::move(period);
    std::string date = r[8].as<std::string>();
    if (!date.empty()) t.repetition_date = std::move(date);
    t.wishlist_id = optionalField<int64_t>(r[9]);
    t.config_id = optionalField<int64_t>(r[10]);
    t.purchase_config_id = optionalField<int64_t>(r[11]);
    t.reward_policy = optionalField<std::string>(r[12]);
    t.group_name = optionalField<std::string>(r[13]);
    if (t.group_name && t.group_name->empty()) t.group_name.reset();
    return t;
  });
}

Result<std::vector<TaskReward>> selectTaskRewards(pqxx::transaction_base& tx, int64_t task_id,
                                                  const BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows = guarded([&] { return tx.exec_params(kSelectTaskRewards, task_id); });
  if (!rows) return std::move(rows).error();
  return readRows<TaskReward>(*rows, on_bad_row,
                              [](const pqxx::row& r) { return rewardRow(r, 0); });
}

Result<std::vector<Subtask>> selectLiveSubtasks(pqxx::transaction_base& tx, int64_t task_id,
                                                const BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows = guarded([&] { return tx.exec_params(kSelectLiveSubtasks, task_id); });
  if (!rows) return std::move(rows).error();
  return readRows<Subtask>(*rows, on_bad_row, [](const pqxx::row& r) {
    Subtask s;
    s.task.id = r[0].as<int64_t>();
    s.task.name = r[1].as<std::string>();
    s.task.completed = r[2].as<int64_t>();
    s.task.last_completed_at = optionalInstant(r[3]);
    s.task.reward_message = optionalField<std::string>(r[4]);
    s.task.progression_base = optionalField<double>(r[5]);
    s.task.position = optionalField<int64_t>(r[6]);
    return s;
  });
}

Result<std::vector<std::pair<int64_t, TaskReward>>> selectRewardsOfTasks(
    pqxx::transaction_base& tx, const std::vector<int64_t>& task_ids,
    const BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectRewardsOfTasks, intArrayText(task_ids)); });
  if (!rows) return std::move(rows).error();
  return readRows<std::pair<int64_t, TaskReward>>(*rows, on_bad_row, [](const pqxx::row& r) {
    return std::make_pair(r[0].as<int64_t>(), rewardRow(r, 1));
  });
}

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
  return readRows<int64_t>(*rows, on_bad_row,
                           [](const pqxx::row& r) { return r[0].as<int64_t>(); });
}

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
  if (rows->empty()) return platform::errorf("sql: no rows in result set");
  return guarded([&] {
    ConfigRow c;
    c.words_count = (*rows)[0][0].as<int64_t>();
    c.max_cards = optionalField<int64_t>((*rows)[0][1]);
    return c;
  });
}

Result<std::vector<int64_t>> selectConfigDictionaryIds(pqxx::transaction_base& tx,
                                                       int64_t config_id) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectConfigDictionaryIds, config_id); });
  if (!rows) return std::move(rows).error();
  return readRows<int64_t>(*rows, nullptr, [](const pqxx::row& r) { return r[0].as<int64_t>(); });
}

Result<std::vector<PurchaseBoardInfo>> selectPurchaseBoards(pqxx::transaction_base& tx,
                                                            int64_t purchase_config_id,
                                                            const BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectPurchaseBoards, purchase_config_id); });
  if (!rows) return std::move(rows).error();
  return readRows<PurchaseBoardInfo>(*rows, on_bad_row, [](const pqxx::row& r) {
    PurchaseBoardInfo b;
    b.board_id = r[0].as<int64_t>();
    b.board_name = r[1].as<std::string>();
    b.group_name = optionalField<std::string>(r[2]);
    return b;
  });
}

platform::Instant instantFromMicros(int64_t micros) {
  return platform::Instant(std::chrono::microseconds(micros));
}

Result<std::vector<Task>> selectTaskList(
    pqxx::transaction_base& tx, int64_t user_id,
    const std::function<void(const std::string&)>& on_bad_row) {
  std::vector<Task> out;
  Status read = eachTaskListRow(tx, user_id, on_bad_row, [&](const Task& t) { out.push_back(t); });
  if (!read) return std::move(read).error();
  return out;
}

Status eachTaskListRow(pqxx::transaction_base& tx, int64_t user_id,
                       const std::function<void(const std::string&)>& on_bad_row,
                       const std::function<void(const Task&)>& take) {
  Result<pqxx::result> rows = guarded([&] { return tx.exec_params(kSelectTaskList, user_id); });
  if (!rows) return std::move(rows).error();
  for (const pqxx::row& r : *rows) {
    Task t;
    try {
      t = taskListRow(r);
    } catch (const std::exception& e) {
      on_bad_row(platform::db::errorFromException(e).message);
      continue;
    }
    take(t);
  }
  return {};
}

Result<std::optional<int64_t>> selectTaskOwner(pqxx::transaction_base& tx, int64_t task_id) {
  return guarded([&]() -> std::optional<int64_t> {
    pqxx::result r = tx.exec_params(kSelectTaskOwner, task_id);
    if (r.empty()) return std::nullopt;
    return r[0][0].as<int64_t>();
  });
}

Status markTaskDeleted(pqxx::transaction_base& tx, int64_t task_id, int64_t user_id) {
  return guarded([&] { tx.exec_params(kMarkTaskDeleted, task_id, user_id); });
}

}  // namespace zentrik::tasks

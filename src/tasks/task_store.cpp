#include "tasks/task_store.h"

#include <chrono>
#include <exception>
#include <utility>

#include "journal/transaction.h"
#include "platform/json.h"

namespace zentrik::tasks {
namespace {

using journal::guarded;
using platform::Result;
using platform::Status;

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

std::optional<platform::Instant> optionalInstant(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return instantFromMicros(f.as<int64_t>());
}

template <typename T>
std::optional<T> optionalField(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return f.as<T>();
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

}  // namespace

platform::Instant instantFromMicros(int64_t micros) {
  return platform::Instant(std::chrono::microseconds(micros));
}

Result<std::vector<Task>> selectTaskList(
    pqxx::transaction_base& tx, int64_t user_id,
    const std::function<void(const std::string&)>& on_bad_row) {
  Result<pqxx::result> rows = guarded([&] { return tx.exec_params(kSelectTaskList, user_id); });
  if (!rows) return std::move(rows).error();
  std::vector<Task> out;
  out.reserve(rows->size());
  for (const pqxx::row& r : *rows) {
    try {
      out.push_back(taskListRow(r));
    } catch (const std::exception& e) {
      on_bad_row(platform::db::errorFromException(e).message);
    }
  }
  return out;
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

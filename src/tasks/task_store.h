#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "platform/db/fields.h"
#include "platform/result.h"
#include "platform/time.h"
#include "tasks/task_detail.h"
#include "tasks/task_model.h"

namespace zentrik::tasks {

// The reading and deleting statements of tasks. Every error is the database's own text. Ids that
// come from a request are compared as bigint, so an id no row can have matches nothing instead
// of failing.

platform::Instant instantFromMicros(int64_t micros);

// The list query; a row that cannot be read goes to `on_bad_row` with its error text and is left
// out.
platform::Result<std::vector<Task>> selectTaskList(
    pqxx::transaction_base& tx, int64_t user_id,
    const std::function<void(const std::string&)>& on_bad_row);

// The same rows handed to `take` one at a time as each is read, for an answer written straight
// from them with no list of tasks kept beside it.
platform::Status eachTaskListRow(pqxx::transaction_base& tx, int64_t user_id,
                                 const std::function<void(const std::string&)>& on_bad_row,
                                 const std::function<void(const Task&)>& take);

// The owner of a task, deleted or not; nullopt when no row has that id.
platform::Result<std::optional<int64_t>> selectTaskOwner(pqxx::transaction_base& tx,
                                                         int64_t task_id);

// Sets `deleted` on the row with that id and owner.
platform::Status markTaskDeleted(pqxx::transaction_base& tx, int64_t task_id, int64_t user_id);

using platform::db::BadRowHandler;

// The caller's live task (top-level or subtask) as the detail reads it: repetition texts and the
// group are left out when empty. nullopt when there is no such task.
platform::Result<std::optional<Task>> selectTaskDetailRow(pqxx::transaction_base& tx,
                                                          int64_t task_id, int64_t user_id);

// A task's rewards with their project names, by position.
platform::Result<std::vector<TaskReward>> selectTaskRewards(pqxx::transaction_base& tx,
                                                            int64_t task_id,
                                                            const BadRowHandler& on_bad_row);

// The live subtasks of a task by position (their id in place of a missing one), each with an
// empty reward list.
platform::Result<std::vector<Subtask>> selectLiveSubtasks(pqxx::transaction_base& tx,
                                                          int64_t task_id,
                                                          const BadRowHandler& on_bad_row);

// The rewards of several tasks at once, by task id and position, with the task each belongs to.
platform::Result<std::vector<std::pair<int64_t, TaskReward>>> selectRewardsOfTasks(
    pqxx::transaction_base& tx, const std::vector<int64_t>& task_ids,
    const BadRowHandler& on_bad_row);

struct DraftRow {
  int64_t id = 0;
  std::optional<double> progression_value;
  std::optional<bool> auto_complete;
};
platform::Result<std::optional<DraftRow>> selectUserDraft(pqxx::transaction_base& tx,
                                                          int64_t task_id, int64_t user_id);
platform::Result<std::vector<int64_t>> selectDraftSubtaskIds(pqxx::transaction_base& tx,
                                                             int64_t draft_id,
                                                             const BadRowHandler& on_bad_row);

// The name of a live wish; nullopt when there is none.
platform::Result<std::optional<std::string>> selectLiveWishName(pqxx::transaction_base& tx,
                                                                int64_t wish_id);

// words_count and max_cards of a test configuration; an error also when there is no row or the
// words count is NULL.
struct ConfigRow {
  int64_t words_count = 0;
  std::optional<int64_t> max_cards;
};
platform::Result<ConfigRow> selectConfig(pqxx::transaction_base& tx, int64_t config_id);
platform::Result<std::vector<int64_t>> selectConfigDictionaryIds(pqxx::transaction_base& tx,
                                                                 int64_t config_id);

// The boards of a purchase configuration with their names, deleted boards included.
platform::Result<std::vector<PurchaseBoardInfo>> selectPurchaseBoards(
    pqxx::transaction_base& tx, int64_t purchase_config_id, const BadRowHandler& on_bad_row);

// "{1,2,3}", the text form of an integer array parameter.
std::string intArrayText(const std::vector<int64_t>& ids);

}  // namespace zentrik::tasks

#pragma once

#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <vector>

#include "platform/result.h"
#include "tasks/task_store.h"

namespace zentrik::tasks {

// The statements of drafts. A task has at most one draft, always found by `task_id` alone; its
// `user_id` is whoever saved it first. Every error is the database's own text.

platform::Result<std::optional<double>> selectTaskProgressionBase(pqxx::transaction_base& tx,
                                                                  int64_t task_id);

// The id of the task's draft; nullopt when it has none.
platform::Result<std::optional<int64_t>> selectDraftIdOfTask(pqxx::transaction_base& tx,
                                                             int64_t task_id);

// A new draft with both times from the database clock; gives its id.
platform::Result<int64_t> insertDraft(pqxx::transaction_base& tx, int64_t task_id, int64_t user_id,
                                      std::optional<double> progression_value, bool auto_complete);

// The draft's changes, `updated_at` always set to the database clock. nullopt means "leave as
// it is" for `auto_complete`; `progression_value` is written as given (NULL for nullopt) unless
// `keep_missing_value`, where nullopt keeps the stored value.
struct DraftUpdate {
  std::optional<double> progression_value;
  bool keep_missing_value = false;
  std::optional<bool> auto_complete;
};
platform::Status updateDraft(pqxx::transaction_base& tx, int64_t draft_id,
                             const DraftUpdate& update);

platform::Status deleteDraftSubtasks(pqxx::transaction_base& tx, int64_t draft_id);

// The ids among `ids` that are live subtasks of the task.
platform::Result<std::vector<int64_t>> selectLiveSubtaskIds(pqxx::transaction_base& tx,
                                                            int64_t task_id,
                                                            const std::vector<int64_t>& ids);

// Adds a chosen subtask; a pair already there is left alone.
platform::Status insertDraftSubtask(pqxx::transaction_base& tx, int64_t draft_id,
                                    int64_t subtask_id);

// One auto-complete draft, as the end-of-day run completes it.
struct EndOfDayItem {
  int64_t task_id = 0;
  int64_t user_id = 0;
  std::optional<double> progression_value;
};

// Every auto-complete draft of every user, in the database's order.
platform::Result<std::vector<EndOfDayItem>> selectAutoCompleteDrafts(
    pqxx::transaction_base& tx, const BadRowHandler& on_bad_row);

// The chosen subtasks of the task's draft.
platform::Result<std::vector<int64_t>> selectDraftSubtaskIdsOfTask(pqxx::transaction_base& tx,
                                                                   int64_t task_id);

}  // namespace zentrik::tasks

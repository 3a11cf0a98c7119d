#pragma once

#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/time.h"
#include "tasks/reward_template.h"
#include "tasks/task_store.h"

namespace zentrik::tasks {

// The statements of completion and postponing, each in the transaction the caller passes; every
// error is the database's own text. Ids from requests are compared as bigint, so an id no row can
// have matches nothing instead of failing.

// A live task as completion reads it.
struct CompletionTask {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> reward_message;
  std::optional<double> progression_base;
  std::optional<std::string> repetition_period;  // the interval's text form ("7 days")
  std::optional<std::string> repetition_date;
  int64_t user_id = 0;
  std::optional<int64_t> wishlist_id;
};

// nullopt when no live task has that id.
platform::Result<std::optional<CompletionTask>> selectTaskForCompletion(pqxx::transaction_base& tx,
                                                                        int64_t task_id);

// Deletes the task's draft (its chosen subtasks go with it).
platform::Status deleteDraftOfTask(pqxx::transaction_base& tx, int64_t task_id);

// The task's rewards with their project names, by position (ties in the order they were
// written, so the later one names a shared position).
platform::Result<std::vector<Reward>> selectRewardsByPosition(pqxx::transaction_base& tx,
                                                              int64_t task_id,
                                                              const BadRowHandler& on_bad_row);

// The live subtasks of `task_id` among `ids`, without their rewards. A row without a name is a
// bad row.
platform::Result<std::vector<SubtaskInfo>> selectChosenSubtasks(pqxx::transaction_base& tx,
                                                                int64_t task_id,
                                                                const std::vector<int64_t>& ids,
                                                                const BadRowHandler& on_bad_row);

// The rewards of several tasks at once, by task id and position, each with its task's id.
platform::Result<std::vector<std::pair<int64_t, Reward>>> selectRewardsOfSubtasks(
    pqxx::transaction_base& tx, const std::vector<int64_t>& task_ids,
    const BadRowHandler& on_bad_row);

// How completion moves a task on.
enum class CompletionStep {
  kReschedule,  // count, last completion now, next show as given (NULL when none)
  kZeroPeriod,  // count, no next show; the last completion stays as it was
  kRetire,      // count, last completion now, no next show, soft-deleted
};

// Applies one completion to the task while it is still live. False when no live row was left to
// change (a concurrent completion retired it, or it was deleted meanwhile).
platform::Result<bool> updateTaskCompletion(pqxx::transaction_base& tx, int64_t task_id,
                                            CompletionStep step,
                                            std::optional<platform::Instant> next_show_at);

// Counts one completion (and the time) for the live subtasks of `task_id` among `ids`.
platform::Status countSubtaskCompletions(pqxx::transaction_base& tx, int64_t task_id,
                                         const std::vector<int64_t>& ids);

// Holds the wish's row until the end of the transaction (no row: nothing is held).
platform::Status lockWishlistItem(pqxx::transaction_base& tx, int64_t wish_id);

// Marks the wish completed unless it already is.
platform::Status completeWishlistItem(pqxx::transaction_base& tx, int64_t wish_id);

// The owner of the live task with that id; nullopt when there is none.
platform::Result<std::optional<int64_t>> selectLiveTaskOwner(pqxx::transaction_base& tx,
                                                             int64_t task_id);

// Sets (or clears) the next show time of the caller's task.
platform::Status updateTaskNextShowAt(pqxx::transaction_base& tx, int64_t task_id, int64_t user_id,
                                      std::optional<platform::Instant> next_show_at);

}  // namespace zentrik::tasks

#pragma once

#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "platform/result.h"
#include "tasks/task_model.h"
#include "tasks/task_request.h"

namespace zentrik::tasks {

// The statements of task creation and update. Each returns the database's own error text.

struct WishForLink {
  int64_t user_id = 0;
  std::optional<int64_t> author_id;
  std::optional<int64_t> board_id;
};
// A live wish; nullopt when there is none.
platform::Result<std::optional<WishForLink>> selectWishForLink(pqxx::transaction_base& tx,
                                                               int64_t wish_id);

struct LinkedTask {
  int64_t id = 0;
  int64_t completed = 0;
};
// The first live task of the user linked to the wish.
platform::Result<std::optional<LinkedTask>> selectLiveTaskForWish(pqxx::transaction_base& tx,
                                                                  int64_t user_id, int64_t wish_id);
platform::Status retireTask(pqxx::transaction_base& tx, int64_t task_id);

// The columns of a new task. `repetition_period` is cast to an interval by the database;
// `next_show_at` is an RFC 3339 text or NULL.
struct NewTaskRow {
  int64_t user_id = 0;
  std::string name;
  std::optional<std::string> reward_message;
  std::optional<double> progression_base;
  std::optional<std::string> repetition_period;
  std::optional<std::string> repetition_date;
  std::optional<std::string> next_show_at;
  std::optional<int64_t> wishlist_id;
  std::optional<std::string> reward_policy;
  std::optional<std::string> group_name;
};
platform::Result<int64_t> insertTask(pqxx::transaction_base& tx, const NewTaskRow& row);

// The columns an update rewrites.
struct TaskUpdateRow {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> reward_message;
  std::optional<double> progression_base;
  std::optional<std::string> repetition_period;
  std::optional<std::string> repetition_date;
  std::optional<int64_t> wishlist_id;
  std::optional<std::string> reward_policy;
  std::optional<std::string> group_name;
};
platform::Status updateTaskRow(pqxx::transaction_base& tx, const TaskUpdateRow& row);

// The id of a live project of the user whose name equals `name` without regard to case (the
// name as sent, untrimmed); "project not found: <name>" or "error finding project: <error>".
platform::Result<int64_t> findProjectByNameTx(pqxx::transaction_base& tx, const std::string& name,
                                              int64_t user_id);

platform::Status insertReward(pqxx::transaction_base& tx, int64_t task_id, int64_t project_id,
                              const RewardRequest& reward);
platform::Status deleteRewards(pqxx::transaction_base& tx, int64_t task_id);

struct NewSubtaskRow {
  int64_t user_id = 0;
  int64_t parent_task_id = 0;
  std::optional<std::string> name;  // NULL is refused by the table
  std::optional<std::string> reward_message;
  std::optional<double> progression_base;
  int64_t position = 0;
};
platform::Result<int64_t> insertSubtask(pqxx::transaction_base& tx, const NewSubtaskRow& row);

// Rewrites a subtask of `parent_task_id` (live or deleted); false when `subtask_id` names no
// subtask of that task, in which case nothing is written.
platform::Result<bool> updateSubtaskOf(pqxx::transaction_base& tx, int64_t parent_task_id,
                                       int64_t subtask_id, const NewSubtaskRow& row);
platform::Result<std::vector<int64_t>> selectLiveSubtaskIds(pqxx::transaction_base& tx,
                                                            int64_t task_id);
platform::Status markSubtaskDeleted(pqxx::transaction_base& tx, int64_t subtask_id);

// Whether every id names a dictionary of the user.
platform::Result<bool> allDictionariesOfUser(pqxx::transaction_base& tx,
                                             const std::vector<int64_t>& ids, int64_t user_id);
platform::Result<int64_t> insertConfig(pqxx::transaction_base& tx, int64_t user_id,
                                       int64_t words_count, std::optional<int64_t> max_cards);
// False when no configuration has that id (the trainer's routes may have deleted it).
platform::Result<bool> updateConfig(pqxx::transaction_base& tx, int64_t config_id,
                                    int64_t words_count, std::optional<int64_t> max_cards);
platform::Status insertConfigDictionary(pqxx::transaction_base& tx, int64_t config_id,
                                        int64_t dictionary_id);
platform::Status deleteConfigDictionaries(pqxx::transaction_base& tx, int64_t config_id);
platform::Status deleteConfig(pqxx::transaction_base& tx, int64_t config_id);
platform::Status setTaskConfig(pqxx::transaction_base& tx, int64_t task_id,
                               std::optional<int64_t> config_id);

// Whether every id names a live shopping board that the user owns or belongs to.
platform::Result<bool> allShoppingBoardsUsable(pqxx::transaction_base& tx,
                                               const std::vector<int64_t>& board_ids,
                                               int64_t user_id);
platform::Result<int64_t> insertPurchaseConfig(pqxx::transaction_base& tx, int64_t user_id);
platform::Status insertPurchaseConfigBoard(pqxx::transaction_base& tx, int64_t purchase_config_id,
                                           const PurchaseBoardRequest& board);
platform::Status deletePurchaseConfigBoards(pqxx::transaction_base& tx, int64_t purchase_config_id);
platform::Status deletePurchaseConfig(pqxx::transaction_base& tx, int64_t purchase_config_id);
platform::Status setTaskPurchaseConfig(pqxx::transaction_base& tx, int64_t task_id,
                                       std::optional<int64_t> purchase_config_id);

// Single columns of a task by id, deleted or not (nullopt inner value for NULL); an error when
// no row has that id.
platform::Result<std::optional<int64_t>> selectTaskWishlistId(pqxx::transaction_base& tx,
                                                              int64_t task_id);
platform::Result<std::optional<std::string>> selectTaskRewardPolicy(pqxx::transaction_base& tx,
                                                                    int64_t task_id);
platform::Result<std::optional<int64_t>> selectTaskConfigId(pqxx::transaction_base& tx,
                                                            int64_t task_id);
platform::Result<std::optional<int64_t>> selectTaskPurchaseConfigId(pqxx::transaction_base& tx,
                                                                    int64_t task_id);

// The task as the create and update replies show it: id, name, completion count and time,
// template, progression base and the repetition texts; every other field empty.
platform::Result<Task> selectTaskReply(pqxx::transaction_base& tx, int64_t task_id);

}  // namespace zentrik::tasks

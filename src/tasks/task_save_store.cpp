/*
 * Runs the SQL statements that create, update and soft-delete tasks, together with their subtasks,
 * rewards, word configurations and purchase configurations. Each function takes the caller's open
 * transaction, passes its arguments as bound parameters and turns the outcome into a Result or
 * Status. Nothing here commits, so a group of calls takes effect only when the caller commits.
 * PostgreSQL refuses further statements in a transaction after one fails, so a caller must stop at
 * the first error. Parent rows come first: the id returned by an insert feeds the statements that
 * attach rewards, subtasks, dictionaries or boards to it.
 */
#include "tasks/task_save_store.h"

#include <algorithm>
#include <utility>

#include "platform/db/fields.h"
#include "platform/db/select.h"
#include "platform/db/transaction.h"
#include "tasks/task_store.h"

namespace zentrik::tasks {
namespace {

using platform::Result;
using platform::Status;
using platform::db::guarded;
using platform::db::optionalField;

constexpr const char* kSelectWishForLink = R"sql(
  SELECT user_id, author_id, board_id
    FROM wishlist_items
   WHERE id = $1::bigint AND deleted = FALSE)sql";

constexpr const char* kSelectLiveTaskForWish = R"sql(
  SELECT id, completed
    FROM tasks
   WHERE user_id = $1::bigint AND wishlist_id = $2::bigint AND deleted = FALSE
   LIMIT 1)sql";

constexpr const char* kRetireTask = "UPDATE tasks SET deleted = TRUE WHERE id = $1::bigint";

// The literals 0 and FALSE for completed and deleted take no parameter, so the numbering jumps
// over them: $7 is next_show_at and $8 is already wishlist_id. The argument order in insertTask
// must follow the numbers, not the column positions.
constexpr const char* kInsertTask = R"sql(
  INSERT INTO tasks (user_id, name, reward_message, progression_base, repetition_period,
                     repetition_date, next_show_at, completed, deleted, wishlist_id,
                     reward_policy, group_name)
  VALUES ($1, $2, $3, $4, $5::interval, $6, $7::timestamptz, 0, FALSE, $8, $9, $10)
  RETURNING id)sql";

// The columns left out of SET keep their values: next_show_at, completed, deleted and the two
// configuration ids survive an update.
constexpr const char* kUpdateTask = R"sql(
  UPDATE tasks
     SET name = $2, reward_message = $3, progression_base = $4,
         repetition_period = $5::interval, repetition_date = $6, wishlist_id = $7,
         reward_policy = $8, group_name = $9
   WHERE id = $1::bigint)sql";

// The name is compared lower-cased as sent; when several projects match, any one of them is
// taken.
constexpr const char* kFindProjectByName = R"sql(
  SELECT id FROM projects
   WHERE user_id = $1::bigint AND deleted = FALSE AND LOWER(name) = LOWER($2)
   LIMIT 1)sql";

constexpr const char* kInsertReward = R"sql(
  INSERT INTO reward_configs (position, task_id, project_id, value, use_progression)
  VALUES ($1, $2, $3, $4, $5))sql";

constexpr const char* kDeleteRewards = "DELETE FROM reward_configs WHERE task_id = $1::bigint";

constexpr const char* kInsertSubtask = R"sql(
  INSERT INTO tasks (user_id, name, parent_task_id, reward_message, progression_base, completed,
                     deleted, position)
  VALUES ($1, $2, $3, $4, $5, 0, FALSE, $6)
  RETURNING id)sql";

constexpr const char* kUpdateSubtaskOf = R"sql(
  UPDATE tasks
     SET name = $3, reward_message = $4, progression_base = $5, position = $6
   WHERE id = $2::bigint AND parent_task_id = $1::bigint)sql";

constexpr const char* kSelectLiveSubtaskIds =
    "SELECT id FROM tasks WHERE parent_task_id = $1::bigint AND deleted = FALSE";

constexpr const char* kMarkSubtaskDeleted = "UPDATE tasks SET deleted = TRUE WHERE id = $1::bigint";

constexpr const char* kCountDictionariesOfUser = R"sql(
  SELECT COUNT(*) FROM dictionaries
   WHERE id = ANY($1::bigint[]) AND user_id = $2::bigint)sql";

constexpr const char* kInsertConfig = R"sql(
  INSERT INTO configs (user_id, words_count) VALUES ($1, $2) RETURNING id)sql";

// The two insert forms differ in what an absent limit means. Leaving max_cards out gives the
// column its table default, while passing NULL would override that default.
constexpr const char* kInsertConfigWithMaxCards = R"sql(
  INSERT INTO configs (user_id, words_count, max_cards) VALUES ($1, $2, $3) RETURNING id)sql";

constexpr const char* kUpdateConfig =
    "UPDATE configs SET words_count = $2, max_cards = $3 WHERE id = $1::bigint";

constexpr const char* kInsertConfigDictionary =
    "INSERT INTO config_dictionaries (config_id, dictionary_id) VALUES ($1, $2)";

constexpr const char* kDeleteConfigDictionaries =
    "DELETE FROM config_dictionaries WHERE config_id = $1::bigint";

constexpr const char* kDeleteConfig = "DELETE FROM configs WHERE id = $1::bigint";

constexpr const char* kSetTaskConfig = "UPDATE tasks SET config_id = $2 WHERE id = $1::bigint";

// The boards that the purchase-board listing offers the user: live, owned or joined.
constexpr const char* kCountUsableShoppingBoards = R"sql(
  SELECT COUNT(*) FROM shopping_boards b
   WHERE b.id = ANY($1::bigint[]) AND b.deleted = FALSE
     AND (b.owner_id = $2::bigint
          OR EXISTS (SELECT 1 FROM shopping_board_members m
                      WHERE m.board_id = b.id AND m.user_id = $2::bigint)))sql";

constexpr const char* kInsertPurchaseConfig =
    "INSERT INTO purchase_configs (user_id) VALUES ($1) RETURNING id";

constexpr const char* kInsertPurchaseConfigBoard = R"sql(
  INSERT INTO purchase_config_boards (purchase_config_id, board_id, group_name)
  VALUES ($1, $2, $3))sql";

constexpr const char* kDeletePurchaseConfigBoards =
    "DELETE FROM purchase_config_boards WHERE purchase_config_id = $1::bigint";

constexpr const char* kDeletePurchaseConfig = "DELETE FROM purchase_configs WHERE id = $1::bigint";

constexpr const char* kSetTaskPurchaseConfig =
    "UPDATE tasks SET purchase_config_id = $2 WHERE id = $1::bigint";

constexpr const char* kSelectTaskWishlistId = "SELECT wishlist_id FROM tasks WHERE id = $1::bigint";
constexpr const char* kSelectTaskRewardPolicy =
    "SELECT reward_policy FROM tasks WHERE id = $1::bigint";
constexpr const char* kSelectTaskConfigId = "SELECT config_id FROM tasks WHERE id = $1::bigint";
constexpr const char* kSelectTaskPurchaseConfigId =
    "SELECT purchase_config_id FROM tasks WHERE id = $1::bigint";

// The completion time travels as whole microseconds since the Unix epoch, so no timestamp text has
// to be parsed: 1.5 seconds after the epoch arrives as 1500000. A NULL time stays NULL through the
// arithmetic. The interval is cast to text because the reply carries it as a string.
constexpr const char* kSelectTaskReply = R"sql(
  SELECT id, name, completed,
         (EXTRACT(EPOCH FROM last_completed_at) * 1000000)::bigint AS last_completed_micros,
         reward_message, progression_base, repetition_period::text AS repetition_period,
         repetition_date
    FROM tasks
   WHERE id = $1::bigint)sql";

// One nullable column of the row with that id; "sql: no rows in result set" without a row.
template <typename T>
Result<std::optional<T>> selectColumn(pqxx::transaction_base& tx, const char* sql,
                                      int64_t task_id) {
  // Two layers come back: the outer Result fails on a database error or a missing row, while an
  // empty inner optional means the row exists and its column is NULL. Callers must check the outer
  // one first.
  Result<pqxx::result> rows = guarded([&] { return tx.exec_params(sql, task_id); });
  if (!rows) return std::move(rows).error();
  if (rows->empty()) return platform::errorf("sql: no rows in result set");
  // Converting the field can throw too, so it runs under its own guarded call.
  return guarded([&] { return optionalField<T>((*rows)[0][0]); });
}

// How many distinct ids the list holds.
size_t distinctCount(std::vector<int64_t> ids) {
  // The list is taken by value because sorting reorders it. unique moves the distinct values to
  // the front and returns their end, so {7, 3, 7} sorts to {3, 7, 7} and gives 2; an empty list
  // gives 0.
  std::sort(ids.begin(), ids.end());
  return static_cast<size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
}

}  // namespace

Result<std::optional<WishForLink>> selectWishForLink(pqxx::transaction_base& tx, int64_t wish_id) {
  // The return type is spelled out because the lambda returns both nullopt and a WishForLink, from
  // which no single type could be deduced. No matching row is a successful, empty result, not an
  // error.
  return guarded([&]() -> std::optional<WishForLink> {
    pqxx::result rows = tx.exec_params(kSelectWishForLink, wish_id);
    if (rows.empty()) return std::nullopt;
    WishForLink w;
    w.user_id = rows[0][0].as<int64_t>();
    w.author_id = optionalField<int64_t>(rows[0][1]);
    w.board_id = optionalField<int64_t>(rows[0][2]);
    return w;
  });
}

Result<std::optional<LinkedTask>> selectLiveTaskForWish(pqxx::transaction_base& tx, int64_t user_id,
                                                        int64_t wish_id) {
  return guarded([&]() -> std::optional<LinkedTask> {
    pqxx::result rows = tx.exec_params(kSelectLiveTaskForWish, user_id, wish_id);
    if (rows.empty()) return std::nullopt;
    // Aggregate initialisation depends on the column order of the query matching the field order
    // of LinkedTask: id, then completed. The latter is a count, hence the integer.
    return LinkedTask{rows[0][0].as<int64_t>(), rows[0][1].as<int64_t>()};
  });
}

// Only the flag on this one row changes. Its rewards, subtasks and completion count stay in the
// database, and an id that matches nothing still reports success.
Status retireTask(pqxx::transaction_base& tx, int64_t task_id) {
  return guarded([&] { tx.exec_params(kRetireTask, task_id); });
}

Result<int64_t> insertTask(pqxx::transaction_base& tx, const NewTaskRow& r) {
  return guarded([&] {
    // exec_params1 throws unless exactly one row comes back, which RETURNING id provides for a
    // single inserted row; [0] then picks its only column.
    return tx
        .exec_params1(kInsertTask, r.user_id, r.name, r.reward_message, r.progression_base,
                      r.repetition_period, r.repetition_date, r.next_show_at, r.wishlist_id,
                      r.reward_policy, r.group_name)[0]
        .as<int64_t>();
  });
}

// Every column in the row is overwritten, so an empty optional stores NULL instead of keeping the
// old value. A caller that wants to keep a value must fill it in, for instance from
// selectTaskWishlistId or selectTaskRewardPolicy. The affected row count is not reported, so an
// unknown id also yields success.
Status updateTaskRow(pqxx::transaction_base& tx, const TaskUpdateRow& r) {
  return guarded([&] {
    tx.exec_params(kUpdateTask, r.id, r.name, r.reward_message, r.progression_base,
                   r.repetition_period, r.repetition_date, r.wishlist_id, r.reward_policy,
                   r.group_name);
  });
}

Result<int64_t> findProjectByNameTx(pqxx::transaction_base& tx, const std::string& name,
                                    int64_t user_id) {
  // Query and conversion failures get the "error finding project: " prefix, while an empty result
  // has its own message with the name. A caller can thus tell a bad name from a database problem
  // by the text.
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kFindProjectByName, user_id, name); });
  if (!rows) return platform::wrap("error finding project: ", std::move(rows).error());
  if (rows->empty()) return platform::errorf("project not found: {}", name);
  Result<int64_t> id = guarded([&] { return (*rows)[0][0].as<int64_t>(); });
  if (!id) return platform::wrap("error finding project: ", std::move(id).error());
  return id;
}

// Each call adds one row, so replacing a task's rewards takes deleteRewards first and then one
// call per reward.
Status insertReward(pqxx::transaction_base& tx, int64_t task_id, int64_t project_id,
                    const RewardRequest& reward) {
  return guarded([&] {
    tx.exec_params(kInsertReward, reward.position, task_id, project_id, reward.value,
                   reward.use_progression);
  });
}

// Rewards are removed outright, unlike tasks, which are only flagged. A task without rewards is
// not an error.
Status deleteRewards(pqxx::transaction_base& tx, int64_t task_id) {
  return guarded([&] { tx.exec_params(kDeleteRewards, task_id); });
}

// A subtask is a row of the same tasks table, told apart by its parent_task_id. It starts live
// with a completion count of 0, and the columns not listed, such as the repetition ones, get their
// table defaults.
Result<int64_t> insertSubtask(pqxx::transaction_base& tx, const NewSubtaskRow& r) {
  return guarded([&] {
    return tx
        .exec_params1(kInsertSubtask, r.user_id, r.name, r.parent_task_id, r.reward_message,
                      r.progression_base, r.position)[0]
        .as<int64_t>();
  });
}

// The parent is part of the WHERE clause, so an id belonging to another task matches no row and
// gives false. PostgreSQL counts matched rows even when the new values equal the old, so resending
// unchanged data still gives true. The user_id and parent_task_id inside the row are ignored here;
// the separate arguments decide.
Result<bool> updateSubtaskOf(pqxx::transaction_base& tx, int64_t parent_task_id, int64_t subtask_id,
                             const NewSubtaskRow& r) {
  return guarded([&] {
    return tx.exec_params(kUpdateSubtaskOf, parent_task_id, subtask_id, r.name, r.reward_message,
                          r.progression_base, r.position)
               .affected_rows() > 0;
  });
}

// The query sets no order, so the ids should be treated as a set, for example to find which
// subtasks a request no longer mentions. No live subtasks gives an empty vector.
Result<std::vector<int64_t>> selectLiveSubtaskIds(pqxx::transaction_base& tx, int64_t task_id) {
  return guarded([&] {
    std::vector<int64_t> out;
    for (const pqxx::row& r : tx.exec_params(kSelectLiveSubtaskIds, task_id)) {
      out.push_back(r[0].as<int64_t>());
    }
    return out;
  });
}

// The row and its parent link remain, so updateSubtaskOf can still match it afterwards, but
// selectLiveSubtaskIds no longer returns it.
Status markSubtaskDeleted(pqxx::transaction_base& tx, int64_t subtask_id) {
  return guarded([&] { tx.exec_params(kMarkSubtaskDeleted, subtask_id); });
}

// ANY matches a table row once however often its id is repeated, so the count is compared with the
// distinct ids, not the list length. For {7, 3, 7} with both owned, 2 equals 2 and the answer is
// true; if 3 belongs to someone else, 1 against 2 gives false.
Result<bool> allDictionariesOfUser(pqxx::transaction_base& tx, const std::vector<int64_t>& ids,
                                   int64_t user_id) {
  return guarded([&] {
    const auto found =
        tx.exec_params1(kCountDictionariesOfUser, intArrayText(ids), user_id)[0].as<int64_t>();
    return static_cast<size_t>(found) == distinctCount(ids);
  });
}

// Returns the new configuration's id, which still has to be linked through setTaskConfig and given
// its dictionaries through insertConfigDictionary.
Result<int64_t> insertConfig(pqxx::transaction_base& tx, int64_t user_id, int64_t words_count,
                             std::optional<int64_t> max_cards) {
  return guarded([&] {
    if (max_cards) {
      return tx.exec_params1(kInsertConfigWithMaxCards, user_id, words_count, *max_cards)[0]
          .as<int64_t>();
    }
    return tx.exec_params1(kInsertConfig, user_id, words_count)[0].as<int64_t>();
  });
}

// An empty max_cards is written as NULL here, unlike insertConfig, where it leaves the table
// default in place. The dictionary links are not touched.
Result<bool> updateConfig(pqxx::transaction_base& tx, int64_t config_id, int64_t words_count,
                          std::optional<int64_t> max_cards) {
  return guarded([&] {
    return tx.exec_params(kUpdateConfig, config_id, words_count, max_cards).affected_rows() > 0;
  });
}

Status insertConfigDictionary(pqxx::transaction_base& tx, int64_t config_id,
                              int64_t dictionary_id) {
  return guarded([&] { tx.exec_params(kInsertConfigDictionary, config_id, dictionary_id); });
}

Status deleteConfigDictionaries(pqxx::transaction_base& tx, int64_t config_id) {
  return guarded([&] { tx.exec_params(kDeleteConfigDictionaries, config_id); });
}

// Deletes the configs row alone. Its dictionary links and the task's config_id are handled by
// deleteConfigDictionaries and setTaskConfig.
Status deleteConfig(pqxx::transaction_base& tx, int64_t config_id) {
  return guarded([&] { tx.exec_params(kDeleteConfig, config_id); });
}

// An empty config_id binds as NULL and so detaches the task from its configuration.
Status setTaskConfig(pqxx::transaction_base& tx, int64_t task_id,
                     std::optional<int64_t> config_id) {
  return guarded([&] { tx.exec_params(kSetTaskConfig, task_id, config_id); });
}

// Uses the same distinct count as allDictionariesOfUser. Membership is tested with EXISTS instead
// of a join, so a board is counted once even if the user both owns it and is a member; a join
// could raise the count and break the comparison.
Result<bool> allShoppingBoardsUsable(pqxx::transaction_base& tx,
                                     const std::vector<int64_t>& board_ids, int64_t user_id) {
  return guarded([&] {
    const auto found =
        tx.exec_params1(kCountUsableShoppingBoards, intArrayText(board_ids), user_id)[0]
            .as<int64_t>();
    return static_cast<size_t>(found) == distinctCount(board_ids);
  });
}

Result<int64_t> insertPurchaseConfig(pqxx::transaction_base& tx, int64_t user_id) {
  return guarded([&] { return tx.exec_params1(kInsertPurchaseConfig, user_id)[0].as<int64_t>(); });
}

// The group name is stored on the link between configuration and board, so the same board can
// carry different groups in different configurations.
Status insertPurchaseConfigBoard(pqxx::transaction_base& tx, int64_t purchase_config_id,
                                 const PurchaseBoardRequest& board) {
  return guarded([&] {
    tx.exec_params(kInsertPurchaseConfigBoard, purchase_config_id, board.board_id,
                   board.group_name);
  });
}

Status deletePurchaseConfigBoards(pqxx::transaction_base& tx, int64_t purchase_config_id) {
  return guarded([&] { tx.exec_params(kDeletePurchaseConfigBoards, purchase_config_id); });
}

Status deletePurchaseConfig(pqxx::transaction_base& tx, int64_t purchase_config_id) {
  return guarded([&] { tx.exec_params(kDeletePurchaseConfig, purchase_config_id); });
}

// Mirrors setTaskConfig: an empty id clears the link, and the purchase configuration itself stays
// until deletePurchaseConfig is called.
Status setTaskPurchaseConfig(pqxx::transaction_base& tx, int64_t task_id,
                             std::optional<int64_t> purchase_config_id) {
  return guarded([&] { tx.exec_params(kSetTaskPurchaseConfig, task_id, purchase_config_id); });
}

Result<std::optional<int64_t>> selectTaskWishlistId(pqxx::transaction_base& tx, int64_t task_id) {
  return selectColumn<int64_t>(tx, kSelectTaskWishlistId, task_id);
}

Result<std::optional<std::string>> selectTaskRewardPolicy(pqxx::transaction_base& tx,
                                                          int64_t task_id) {
  return selectColumn<std::string>(tx, kSelectTaskRewardPolicy, task_id);
}

Result<std::optional<int64_t>> selectTaskConfigId(pqxx::transaction_base& tx, int64_t task_id) {
  return selectColumn<int64_t>(tx, kSelectTaskConfigId, task_id);
}

Result<std::optional<int64_t>> selectTaskPurchaseConfigId(pqxx::transaction_base& tx,
                                                          int64_t task_id) {
  return selectColumn<int64_t>(tx, kSelectTaskPurchaseConfigId, task_id);
}

// Reads inside the caller's transaction, so it sees that transaction's own uncommitted writes and
// should run after them. There is no filter on deleted, so a flagged task is still found.
Result<Task> selectTaskReply(pqxx::transaction_base& tx, int64_t task_id) {
  Result<pqxx::result> rows = guarded([&] { return tx.exec_params(kSelectTaskReply, task_id); });
  if (!rows) return std::move(rows).error();
  if (rows->empty()) return platform::errorf("sql: no rows in result set");
  return guarded([&] {
    const pqxx::row& r = (*rows)[0];
    Task t;
    t.id = r["id"].as<int64_t>();
    t.name = r["name"].as<std::string>();
    t.completed = r["completed"].as<int64_t>();
    // The time is converted only when present, since as<int64_t>() throws on NULL; a task never
    // completed leaves last_completed_at at its default.
    if (const pqxx::field at = r["last_completed_micros"]; !at.is_null())
      t.last_completed_at = instantFromMicros(at.as<int64_t>());
    t.reward_message = optionalField<std::string>(r["reward_message"]);
    t.progression_base = optionalField<double>(r["progression_base"]);
    t.repetition_period = optionalField<std::string>(r["repetition_period"]);
    t.repetition_date = optionalField<std::string>(r["repetition_date"]);
    return t;
  });
}

}  // namespace zentrik::tasks

/*
 * Answers the task list, task detail and task delete requests. The detail route reads the task row
 * first, and only if there is one fills in rewards, subtasks, draft, wish, configuration and
 * purchase boards, each a separate read into one TaskDetail that is then written as JSON. A
 * failure of the first read answers 500 and a missing row 404, while a failed part costs only that
 * part. Deleting checks the task against the caller before it marks it.
 */
#include "tasks/task_handlers.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/config.h"
#include "core/reply.h"
#include "platform/db/pool.h"
#include "platform/log.h"
#include "platform/numbers.h"
#include "tasks/task_detail.h"
#include "tasks/task_model.h"
#include "tasks/task_store.h"
#include "wishlist/unlock.h"

namespace zentrik::tasks {
namespace {

using core::sendErrorWithCORS;
using platform::Result;

// Fills the parts of the detail after the task row. Each part that fails is logged and left
// out; the answer goes out all the same.
void fillDetailParts(pqxx::transaction_base& tx, TaskDetail& d, int64_t user_id) {
  // A reference into the detail, not a copy: the auto_complete value set from the draft below has
  // to reach the answer. Going on after a failed query works because the caller passes a
  // nontransaction; inside a PostgreSQL transaction block the first error would make the later
  // reads fail as well.
  Task& task = d.task;
  const int64_t task_id = task.id;

  Result<std::vector<TaskReward>> rewards = selectTaskRewards(
      tx, task_id, [](const std::string& e) { platform::logf("Error scanning reward: {}", e); });
  if (rewards) {
    d.rewards = std::move(*rewards);
  } else {
    platform::logf("Error querying rewards: {}", rewards.error().message);
  }

  Result<std::vector<Subtask>> subtasks = selectLiveSubtasks(
      tx, task_id, [](const std::string& e) { platform::logf("Error scanning subtask: {}", e); });
  if (subtasks) {
    d.subtasks = std::move(*subtasks);
  } else {
    platform::logf("Error querying subtasks: {}", subtasks.error().message);
  }

  // The rewards of all subtasks come from one query and are then dealt out by owner. With subtasks
  // 40 and 41 the index is {40: 0, 41: 1}, so a reward owned by 41 goes to d.subtasks[1]. The
  // index holds positions, so d.subtasks must not be reordered or shrunk before the loop ends.
  if (!d.subtasks.empty()) {
    std::vector<int64_t> ids;
    std::unordered_map<int64_t, size_t> index;
    for (size_t i = 0; i < d.subtasks.size(); ++i) {
      ids.push_back(d.subtasks[i].task.id);
      index.emplace(d.subtasks[i].task.id, i);
    }
    auto sub_rewards = selectRewardsOfTasks(tx, ids, [](const std::string& e) {
      platform::logf("Error scanning subtask reward: {}", e);
    });
    if (sub_rewards) {
      for (auto& [owner, reward] : *sub_rewards) {
        auto it = index.find(owner);
        if (it != index.end()) d.subtasks[it->second].rewards.push_back(std::move(reward));
      }
    } else {
      platform::logf("Error querying subtask rewards: {}", sub_rewards.error().message);
    }
  }

  // Two levels to tell apart: !draft is a failed query, !*draft a user without a draft for this
  // task.
  Result<std::optional<DraftRow>> draft = selectUserDraft(tx, task_id, user_id);
  if (!draft) {
    platform::logf("Error loading draft for task {}: {}", task_id, draft.error().message);
  } else if (!*draft) {
    platform::logf("Task {}: no draft found, auto_complete remains false", task_id);
  } else {
    const DraftRow& row = **draft;
    // Taken over before auto_complete is looked at, so a draft whose auto_complete is NULL still
    // delivers its progression value.
    d.draft_progression_value = row.progression_value;
    if (row.auto_complete) {
      task.auto_complete = *row.auto_complete;
      platform::logf("Task {}: auto_complete set to {} from draft", task_id, task.auto_complete);
    } else {
      platform::logf("Task {}: draft exists but auto_complete is NULL, keeping default false",
                     task_id);
    }
    Result<std::vector<int64_t>> chosen = selectDraftSubtaskIds(tx, row.id, nullptr);
    if (!chosen) {
      platform::logf("Error loading draft subtasks for task {}: {}", task_id,
                     chosen.error().message);
    } else {
      // A draft may still name a subtask that is no longer live. With chosen ids {40, 42} and live
      // subtasks {40, 41} only 40 is kept. The test uses the list loaded above, so if that read
      // failed, no chosen subtask is shown either.
      for (int64_t id : *chosen) {
        bool live = std::any_of(d.subtasks.begin(), d.subtasks.end(),
                                [&](const Subtask& s) { return s.task.id == id; });
        if (live) d.draft_subtasks.push_back(DraftSubtask{id});
      }
    }
  }
  platform::logf("Task {}: final auto_complete value = {}", task_id, task.auto_complete);

  if (task.wishlist_id) {
    const int64_t wish_id = *task.wishlist_id;
    Result<std::optional<std::string>> name = selectLiveWishName(tx, wish_id);
    // A failed query and a wish without a live row both leave wishlist_info unset, but only the
    // first is logged.
    if (!name) {
      platform::logf("Error loading wishlist info for task {}: {}", task_id, name.error().message);
    } else if (*name) {
      Result<bool> unlocked = wishlist::checkWishlistUnlock(tx, wish_id, user_id);
      if (!unlocked) {
        platform::logf("Error checking wishlist unlock status: {}", unlocked.error().message);
      }
      // If the unlock check failed, the wish is still shown, as locked, so an error never presents
      // it as unlocked.
      d.wishlist_info = WishlistInfo{wish_id, std::move(**name), unlocked ? *unlocked : false};
    }
  }

  if (task.config_id) {
    Result<ConfigRow> config = selectConfig(tx, *task.config_id);
    if (!config) {
      platform::logf("Error loading config for task {}: {}", task_id, config.error().message);
    } else {
      d.words_count = config->words_count;
      d.max_cards = config->max_cards;
      // Read only once the configuration row was found; on failure the list stays empty, and the
      // JSON then leaves it out.
      Result<std::vector<int64_t>> dictionaries = selectConfigDictionaryIds(tx, *task.config_id);
      if (dictionaries) d.dictionary_ids = std::move(*dictionaries);
    }
  }

  if (task.purchase_config_id) {
    auto boards = selectPurchaseBoards(tx, *task.purchase_config_id, nullptr);
    if (!boards) {
      platform::logf("Error loading purchase config for task {}: {}", task_id,
                     boards.error().message);
    } else {
      d.purchase_boards = std::move(*boards);
    }
  }
}

}  // namespace

Response getTasksHandler(App& app, const Request& req, core::UserId user_id) {
  return taskListResponse(app, *user_id);
}

Response getTaskDetailHandler(App& app, const Request& req, core::UserId user_id) {
  std::optional<int64_t> task_id = platform::parseInt64(req.pathVar("id"));
  if (!task_id) return sendErrorWithCORS("Invalid task ID", 400);

  // All reads run one by one on a single connection, outside a transaction; the unlock rule reads
  // on the same connection rather than asking the pool for another.
  TaskDetail detail;
  // The nested result carries three outcomes: an error becomes 500, false becomes 404, and true
  // means that detail is filled.
  Result<bool> found = app.DB->exec([&](pqxx::nontransaction& tx) -> Result<bool> {
    Result<std::optional<Task>> row = selectTaskDetailRow(tx, *task_id, *user_id);
    if (!row) return std::move(row).error();
    // Null when there is no row, so that the log line below can be written for both cases before
    // the early return.
    const Task* t = *row ? &**row : nullptr;
    platform::logf("Scanned repetition_period for task {}: String='{}', repetition_date='{}'",
                   *task_id, t ? t->repetition_period.value_or("") : "",
                   t ? t->repetition_date.value_or("") : "");
    if (!t) return false;
    // The row is moved from here, so t must not be read after this line; the code below uses the
    // reference into detail.
    detail.task = std::move(**row);
    const Task& task = detail.task;
    if (task.repetition_period) {
      platform::logf("Task {} has repetition_period: {}", task.id, *task.repetition_period);
    } else {
      // The period is read coalesced to the empty text, so the scanned value is always valid.
      platform::logf("Task {} has no repetition_period (Valid: {}, String: '{}')", task.id, true,
                     "");
    }
    if (task.repetition_date) {
      platform::logf("Task {} has repetition_date: {}", task.id, *task.repetition_date);
    }
    fillDetailParts(tx, detail, *user_id);
    return true;
  });
  // Only an error from the task row or from the connection itself arrives here, as fillDetailParts
  // returns nothing and logs its own failures.
  if (!found) {
    platform::logf("Error querying task: {}", found.error().message);
    return sendErrorWithCORS(fmt::format("Error querying task: {}", found.error().message), 500);
  }
  if (!*found) return sendErrorWithCORS("Task not found", 404);

  platform::logf("Task {}: Sending response with auto_complete = {} (task.AutoComplete = {})",
                 detail.task.id, detail.task.auto_complete, detail.task.auto_complete);
  return core::jsonWithCORS(200, taskDetailToJson(detail, core::zoneOrUtc()));
}

Response deleteTaskHandler(App& app, const Request& req, core::UserId user_id) {
  std::optional<int64_t> task_id = platform::parseInt64(req.pathVar("id"));
  if (!task_id) return sendErrorWithCORS("Invalid task ID", 400);

  // Asks with kAny where postponing asks with kLive, so the two routes do not share one rule on
  // which tasks they accept. The refusal is a finished response and is returned as it is.
  if (std::optional<Response> refused =
          refuseUnlessOwnTask(app, *task_id, *user_id, TaskScope::kAny)) {
    return std::move(*refused);
  }

  // The user id goes into the statement as well, although the owner was checked just before: the
  // check and the update are separate database calls.
  platform::Status deleted = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return markTaskDeleted(tx, *task_id, *user_id); });
  if (!deleted) {
    const std::string text = fmt::format("Error deleting task: {}", deleted.error().message);
    platform::logf("{}", text);
    return sendErrorWithCORS(text, 500);
  }
  platform::Json out = {{"success", true}, {"message", "Task deleted successfully"}};
  return core::jsonWithCORS(200, out);
}

}  // namespace zentrik::tasks

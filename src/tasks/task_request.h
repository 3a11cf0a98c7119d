#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zentrik::tasks {

// One reward of a task or subtask as a request sends it; missing numbers count as 0.
struct RewardRequest {
  int64_t position = 0;
  std::string project_name;
  double value = 0;
  bool use_progression = false;
};

// One subtask of a request. `id` names an existing subtask on update; creation ignores it.
struct SubtaskRequest {
  std::optional<int64_t> id;
  std::optional<std::string> name;
  std::optional<std::string> reward_message;
  std::optional<int64_t> position;
  std::vector<RewardRequest> rewards;
};

// One shopping board of a purchase task. No group means the whole board; the empty group means
// the board's items without a group.
struct PurchaseBoardRequest {
  int64_t board_id = 0;
  std::optional<std::string> group_name;
};

// The body of task creation and of task update (a whole task, not a patch). Missing and null keys
// are absent.
struct TaskRequest {
  std::string name;
  std::optional<double> progression_base;
  std::optional<std::string> reward_message;
  std::optional<std::string> repetition_period;
  std::optional<std::string> repetition_date;
  std::optional<int64_t> wishlist_id;
  std::optional<std::string> reward_policy;
  std::optional<std::string> group_name;
  std::vector<RewardRequest> rewards;
  std::vector<SubtaskRequest> subtasks;
  bool is_test = false;
  std::optional<int64_t> words_count;
  std::optional<int64_t> max_cards;
  std::vector<int64_t> dictionary_ids;
  bool is_purchase = false;
  std::vector<PurchaseBoardRequest> purchase_boards;
};

// Reads a body the way a JSON decoder fills the record: keys matched exactly, else without regard
// to case; unknown keys ignored; null leaves a field absent (and a null list element its zero
// value). A value of the wrong type, or a number that does not fit its integer field, fails.
platform::Result<TaskRequest> parseTaskRequest(std::string_view body);

// The first of the request checks that fails, as the 400 answer's text; nullopt when the name is
// set and every task reward names a project. Subtask rewards are checked while they are written.
std::optional<std::string> checkTaskRequest(const TaskRequest& req);

// Wish tasks repeat at most by a zero period together with a zero date rule ("0 day", "0 week"):
// the 400 text when the request repeats otherwise, or carries a progression base.
std::optional<std::string> checkWishTaskRules(const TaskRequest& req);

// The stored policy of a new wish task: "general" only when sent exactly so.
std::string creationRewardPolicy(const std::optional<std::string>& sent);

// The repetition columns a request writes: the trimmed period wins, then the trimmed date rule.
struct RepetitionChoice {
  std::optional<std::string> period;
  std::optional<std::string> date;
};
RepetitionChoice chooseRepetition(const TaskRequest& req);

}  // namespace zentrik::tasks

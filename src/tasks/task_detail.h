#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/time.h"
#include "tasks/task_model.h"

namespace zentrik::tasks {

// A reward as the task form shows it. (Named apart from `Reward`, the reward as completion reads
// it, which has no id.)
struct TaskReward {
  int64_t id = 0;
  int64_t position = 0;
  std::string project_name;
  double value = 0;
  bool use_progression = false;
};

struct Subtask {
  Task task;
  std::vector<TaskReward> rewards;  // always written, [] when none
};

struct WishlistInfo {
  int64_t id = 0;
  std::string name;
  bool unlocked = false;
};

struct PurchaseBoardInfo {
  int64_t board_id = 0;
  std::string board_name;
  std::optional<std::string> group_name;
};

struct DraftSubtask {
  int64_t subtask_id = 0;
};

// Everything the task form needs. The lists `dictionary_ids`, `purchase_boards` and
// `draft_subtasks` are left out of the JSON when empty.
struct TaskDetail {
  Task task;
  std::vector<TaskReward> rewards;
  std::vector<Subtask> subtasks;
  std::optional<WishlistInfo> wishlist_info;
  std::optional<int64_t> words_count;
  std::optional<int64_t> max_cards;
  std::vector<int64_t> dictionary_ids;
  std::vector<PurchaseBoardInfo> purchase_boards;
  std::optional<double> draft_progression_value;
  std::vector<DraftSubtask> draft_subtasks;
};

platform::OrderedJson taskDetailToJson(const TaskDetail& detail, platform::TimeZone zone);

}  // namespace zentrik::tasks

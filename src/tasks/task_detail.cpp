/*
 * Turns a loaded task detail into the JSON of the task form, without reading anything itself. A
 * subtask gets its "task" and "rewards" from the same two functions as the main task, so the
 * shapes stay alike. "task", "rewards" and "subtasks" are written for every detail, while the
 * remaining keys appear only when there is something to show, so a reader must take a missing key
 * as no value.
 */
#include "tasks/task_detail.h"

namespace zentrik::tasks {
namespace {

using platform::OrderedJson;

OrderedJson rewardsToJson(const std::vector<TaskReward>& rewards) {
  // Starts as an explicit array so that no rewards gives [], where a default JSON value would be
  // null.
  OrderedJson out = OrderedJson::array();
  for (const TaskReward& r : rewards) {
    OrderedJson o = OrderedJson::object();
    o["id"] = r.id;
    o["position"] = r.position;
    o["project_name"] = r.project_name;
    o["value"] = r.value;
    o["use_progression"] = r.use_progression;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace

OrderedJson taskDetailToJson(const TaskDetail& d, platform::TimeZone zone) {
  OrderedJson out = OrderedJson::object();
  out["task"] = taskToJson(d.task, zone);
  out["rewards"] = rewardsToJson(d.rewards);
  OrderedJson subtasks = OrderedJson::array();
  for (const Subtask& s : d.subtasks) {
    OrderedJson o = OrderedJson::object();
    o["task"] = taskToJson(s.task, zone);
    o["rewards"] = rewardsToJson(s.rewards);
    subtasks.push_back(std::move(o));
  }
  out["subtasks"] = std::move(subtasks);
  if (d.wishlist_info) {
    OrderedJson w = OrderedJson::object();
    w["id"] = d.wishlist_info->id;
    w["name"] = d.wishlist_info->name;
    w["unlocked"] = d.wishlist_info->unlocked;
    out["wishlist_info"] = std::move(w);
  }
  // Presence is tested, not the number: a stored 0 is written as 0, and only an unset value drops
  // the key. The draft's progression value below follows the same rule.
  if (d.words_count) out["words_count"] = *d.words_count;
  if (d.max_cards) out["max_cards"] = *d.max_cards;
  if (!d.dictionary_ids.empty()) out["dictionary_ids"] = d.dictionary_ids;
  if (!d.purchase_boards.empty()) {
    OrderedJson boards = OrderedJson::array();
    for (const PurchaseBoardInfo& b : d.purchase_boards) {
      OrderedJson o = OrderedJson::object();
      o["board_id"] = b.board_id;
      o["board_name"] = b.board_name;
      // Left out for a board without a group, while the board's id and name are still written.
      if (b.group_name) o["group_name"] = *b.group_name;
      boards.push_back(std::move(o));
    }
    out["purchase_boards"] = std::move(boards);
  }
  if (d.draft_progression_value) out["draft_progression_value"] = *d.draft_progression_value;
  if (!d.draft_subtasks.empty()) {
    OrderedJson drafts = OrderedJson::array();
    for (const DraftSubtask& s : d.draft_subtasks) {
      OrderedJson o = OrderedJson::object();
      o["subtask_id"] = s.subtask_id;
      drafts.push_back(std::move(o));
    }
    out["draft_subtasks"] = std::move(drafts);
  }
  return out;
}

}  // namespace zentrik::tasks

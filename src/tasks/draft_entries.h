#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/json.h"
#include "platform/result.h"

namespace zentrik::tasks {

using core::App;

// One node of a day-view entry: `index` is the number the entry's text names it by in "${N}".
struct TodayEntryNode {
  std::string project_name;
  double score = 0;
  int64_t index = 0;
};

// One entry of the day view: a stored entry, or a draft entry built from an auto-complete draft
// (id 0, empty created_date, is_draft true, task_id set).
struct TodayEntry {
  int64_t id = 0;
  std::string text;
  std::string created_date;
  std::vector<TodayEntryNode> nodes;  // always written, [] when none
  bool is_draft = false;
  std::optional<int64_t> task_id;  // written only when set
};

// Writes the entry as the day view lists it: id, text, created_date, nodes (project_name, score,
// index), is_draft and, when set, task_id.
void writeTodayEntry(platform::JsonWriter& out, const TodayEntry& entry);

// The user's auto-complete drafts of live tasks as draft entries, newest draft first. The text
// is the task's template as stored (or its name), with one "\n + " line per chosen live subtask
// that has a template; the nodes are every reward of the task (index = position) and then the
// subtasks' rewards, numbered on from one above the task's highest position. Parts that cannot
// be read are logged and left out; only a failed draft query is an error ("error querying auto
// complete drafts: ...").
platform::Result<std::vector<TodayEntry>> getAutoCompleteDraftEntries(App& app, int64_t user_id);

}  // namespace zentrik::tasks

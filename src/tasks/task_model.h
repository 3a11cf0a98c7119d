#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/http/response.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/time.h"

namespace zentrik::tasks {

using core::App;

// The task record every task route answers with. Optional fields are left out of the JSON when
// absent; `project_names`, `subtasks_count`, `has_progression` and `draft_progression_value` are
// filled only by the task list (null, 0, false and absent elsewhere).
struct Task {
  int64_t id = 0;
  std::string name;
  int64_t completed = 0;
  std::optional<platform::Instant> last_completed_at;
  std::optional<platform::Instant> next_show_at;
  std::optional<std::string> reward_message;
  std::optional<double> progression_base;
  std::optional<std::string> repetition_period;  // the database's interval text ("7 days")
  std::optional<std::string> repetition_date;
  std::optional<int64_t> wishlist_id;
  std::optional<int64_t> config_id;
  std::optional<int64_t> purchase_config_id;
  std::optional<std::string> reward_policy;
  std::optional<int64_t> position;
  std::optional<std::vector<std::string>> project_names;  // nullopt is written as null
  std::optional<std::string> group_name;                  // an empty group is left out too
  int64_t subtasks_count = 0;
  bool has_progression = false;
  bool auto_complete = false;
  std::optional<double> draft_progression_value;
};

// The record in field order. Instants are RFC 3339 texts in `zone`; without one, in TIMEZONE, the
// zone the database session reads them in (core::zoneOrUtc).
platform::OrderedJson taskToJson(const Task& task, platform::TimeZone zone);
platform::OrderedJson taskToJson(const Task& task);

// The same record, byte for byte, written straight onto `out`.
void writeTask(platform::JsonWriter& out, const Task& task, platform::TimeZone zone);

// The caller's live top-level tasks in list order: not done today first (most completions, then
// lowest id), then those done today by next show time (none last). One query. A row that cannot
// be read is logged and skipped; a failed query is logged and returned.
platform::Result<std::vector<Task>> fetchTasksForUser(App& app, int64_t user_id);
inline platform::Result<std::vector<Task>> listTasksForUser(App& app, int64_t user_id) {
  return fetchTasksForUser(app, user_id);
}

// The answer of GET /api/tasks for the user: 200 with the list, or 500
// "Error querying tasks: <error>".
platform::http::Response taskListResponse(App& app, int64_t user_id);

// Which tasks an ownership check looks at: every task row, or only the live (not deleted) ones.
enum class TaskScope { kAny, kLive };

// Whether a route on one task may go on for the caller: nullopt for the caller's own task, 404
// "Task not found" for a missing task or another user's, 500 "Error checking task ownership:
// <error>" (logged) when the owner cannot be read.
std::optional<platform::http::Response> refuseUnlessOwnTask(App& app, int64_t task_id,
                                                            int64_t user_id, TaskScope scope);

}  // namespace zentrik::tasks

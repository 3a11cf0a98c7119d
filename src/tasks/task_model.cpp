/*
 * Turns task records into JSON, runs the task list query and decides whether a caller may touch a
 * given task. One template writes the record for both output forms, so a document built for a
 * single reply and a row streamed into the list body cannot drift apart. The list can be had as
 * records or as a finished response; both go over the same query rows and log a row that cannot be
 * read.
 */
#include "tasks/task_model.h"

#include <fmt/format.h>

#include <utility>

#include "core/config.h"
#include "core/reply.h"
#include "platform/db/pool.h"
#include "platform/log.h"
#include "tasks/task_completion_store.h"
#include "tasks/task_store.h"

namespace zentrik::tasks {

namespace {

// The one writer of a task, a template over its output: a JsonWriter puts it straight into a
// body, a JsonBuilder makes a document of it.
template <typename Out>
void writeTaskTo(Out& out, const Task& t, platform::TimeZone zone) {
  out.beginObject();
  out.member("id", t.id);
  out.member("name", t.name);
  out.member("completed", t.completed);
  if (t.last_completed_at) {
    out.member("last_completed_at", platform::formatRFC3339(*t.last_completed_at, zone));
  }
  if (t.next_show_at) {
    out.member("next_show_at", platform::formatRFC3339(*t.next_show_at, zone));
  }
  out.memberIfPresent("reward_message", t.reward_message);
  out.memberIfPresent("progression_base", t.progression_base);
  out.memberIfPresent("repetition_period", t.repetition_period);
  out.memberIfPresent("repetition_date", t.repetition_date);
  out.memberIfPresent("wishlist_id", t.wishlist_id);
  out.memberIfPresent("config_id", t.config_id);
  out.memberIfPresent("purchase_config_id", t.purchase_config_id);
  out.memberIfPresent("reward_policy", t.reward_policy);
  out.memberIfPresent("position", t.position);
  // The key is written in either case, unlike the optional members above: an absent list gives
  // null, a present but empty one gives [].
  out.key("project_names");
  if (t.project_names) {
    out.beginArray();
    for (const std::string& name : *t.project_names) out.value(name);
    out.endArray();
  } else {
    out.null();
  }
  // A plain presence test would let an empty group through as "", so the text is tested as well.
  if (t.group_name && !t.group_name->empty()) {
    out.member("group_name", *t.group_name);
  }
  out.member("subtasks_count", t.subtasks_count);
  out.member("has_progression", t.has_progression);
  out.member("auto_complete", t.auto_complete);
  out.memberIfPresent("draft_progression_value", t.draft_progression_value);
  out.endObject();
}

}  // namespace

platform::OrderedJson taskToJson(const Task& t, platform::TimeZone zone) {
  return platform::buildJson([&](platform::JsonBuilder& out) { writeTaskTo(out, t, zone); });
}

platform::OrderedJson taskToJson(const Task& t) { return taskToJson(t, core::zoneOrUtc()); }

void writeTask(platform::JsonWriter& out, const Task& t, platform::TimeZone zone) {
  writeTaskTo(out, t, zone);
}

platform::Result<std::vector<Task>> fetchTasksForUser(App& app, int64_t user_id) {
  platform::Result<std::vector<Task>> tasks =
      app.DB->exec([&](pqxx::nontransaction& tx) -> platform::Result<std::vector<Task>> {
        return selectTaskList(tx, user_id, [](const std::string& err) {
          platform::logf("Error scanning task: {}", err);
        });
      });
  if (!tasks) platform::logf("Error querying tasks: {}", tasks.error().message);
  return tasks;
}

platform::http::Response taskListResponse(App& app, int64_t user_id) {
  // Each task goes from its row straight into the body; no list of tasks or document of the
  // whole answer is kept beside it.
  const platform::TimeZone zone = core::zoneOrUtc();
  // The writer appends to this string, so it has to outlive the writer and may be moved away only
  // after the last write.
  std::string body;
  platform::JsonWriter out(body);
  out.beginArray();
  // Rows are appended while the query is still running. If it fails halfway, body holds an
  // unclosed array; the error branch therefore builds its own answer and drops that text.
  platform::Status read = app.DB->exec([&](pqxx::nontransaction& tx) -> platform::Status {
    return eachTaskListRow(
        tx, user_id, [](const std::string& err) { platform::logf("Error scanning task: {}", err); },
        [&](const Task& t) { writeTask(out, t, zone); });
  });
  if (!read) {
    platform::logf("Error querying tasks: {}", read.error().message);
    return core::sendErrorWithCORS(fmt::format("Error querying tasks: {}", read.error().message),
                                   500);
  }
  // The array is closed outside the query callback, so a user without tasks still gets a complete
  // empty list.
  out.endArray();
  body += '\n';
  return core::jsonTextWithCORS(200, std::move(body));
}

std::optional<platform::http::Response> refuseUnlessOwnTask(App& app, int64_t task_id,
                                                            int64_t user_id, TaskScope scope) {
  platform::Result<std::optional<int64_t>> owner = app.DB->exec([&](pqxx::nontransaction& tx) {
    return scope == TaskScope::kLive ? selectLiveTaskOwner(tx, task_id)
                                     : selectTaskOwner(tx, task_id);
  });
  if (!owner) {
    const std::string text =
        fmt::format("Error checking task ownership: {}", owner.error().message);
    platform::logf("{}", text);
    return core::sendErrorWithCORS(text, 500);
  }
  // The outer test on owner covers a failed query, this one a missing row. A missing task and
  // another user's task get the same answer, so the reply does not reveal that a foreign id
  // exists.
  if (!*owner || **owner != user_id) return core::sendErrorWithCORS("Task not found", 404);
  return std::nullopt;
}

}  // namespace zentrik::tasks

#include "tasks/task_model.h"

#include <fmt/format.h>

#include <utility>

#include "core/config.h"
#include "core/reply.h"
#include "platform/db/pool.h"
#include "platform/log.h"
#include "tasks/task_store.h"

namespace zentrik::tasks {

platform::OrderedJson taskToJson(const Task& t, platform::TimeZone zone) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["id"] = t.id;
  out["name"] = t.name;
  out["completed"] = t.completed;
  if (t.last_completed_at)
    out["last_completed_at"] = platform::formatRFC3339(*t.last_completed_at, zone);
  if (t.next_show_at) out["next_show_at"] = platform::formatRFC3339(*t.next_show_at, zone);
  if (t.reward_message) out["reward_message"] = *t.reward_message;
  if (t.progression_base) out["progression_base"] = *t.progression_base;
  if (t.repetition_period) out["repetition_period"] = *t.repetition_period;
  if (t.repetition_date) out["repetition_date"] = *t.repetition_date;
  if (t.wishlist_id) out["wishlist_id"] = *t.wishlist_id;
  if (t.config_id) out["config_id"] = *t.config_id;
  if (t.purchase_config_id) out["purchase_config_id"] = *t.purchase_config_id;
  if (t.reward_policy) out["reward_policy"] = *t.reward_policy;
  if (t.position) out["position"] = *t.position;
  if (t.project_names) {
    out["project_names"] = *t.project_names;
  } else {
    out["project_names"] = nullptr;
  }
  if (t.group_name && !t.group_name->empty()) out["group_name"] = *t.group_name;
  out["subtasks_count"] = t.subtasks_count;
  out["has_progression"] = t.has_progression;
  out["auto_complete"] = t.auto_complete;
  if (t.draft_progression_value) out["draft_progression_value"] = *t.draft_progression_value;
  return out;
}

platform::OrderedJson taskToJson(const Task& t) { return taskToJson(t, core::zoneOrUtc()); }

void writeTask(platform::JsonWriter& out, const Task& t, platform::TimeZone zone) {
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
  out.key("project_names");
  if (t.project_names) {
    out.beginArray();
    for (const std::string& name : *t.project_names) out.value(name);
    out.endArray();
  } else {
    out.null();
  }
  if (t.group_name && !t.group_name->empty()) {
    out.member("group_name", *t.group_name);
  }
  out.member("subtasks_count", t.subtasks_count);
  out.member("has_progression", t.has_progression);
  out.member("auto_complete", t.auto_complete);
  out.memberIfPresent("draft_progression_value", t.draft_progression_value);
  out.endObject();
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
  std::string body;
  platform::JsonWriter out(body);
  out.beginArray();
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
  out.endArray();
  body += '\n';
  return core::jsonTextWithCORS(200, std::move(body));
}

}  // namespace zentrik::tasks

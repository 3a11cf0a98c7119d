/*
 * Turns the complete, complete-and-delete and postpone requests into store calls and JSON answers.
 * Both completion routes share one function that parses the id and the body, runs executeTask,
 * deletes the task if asked, and then answers with the caller's task list. These steps commit one
 * after another, so what an earlier one wrote stays when a later one fails. Postponing checks the
 * task first and then updates a single column. Bad ids and bodies answer 400 before the database
 * is touched; a malformed date is found only after the ownership check.
 */
#include "tasks/task_completion_handlers.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/reply.h"
#include "platform/db/pool.h"
#include "platform/log.h"
#include "platform/numbers.h"
#include "platform/time.h"
#include "tasks/task_completion.h"
#include "tasks/task_completion_store.h"
#include "tasks/task_model.h"
#include "tasks/task_store.h"

namespace zentrik::tasks {
namespace {

using core::sendErrorWithCORS;
using platform::logf;
using platform::Result;
using platform::Status;

// The completion errors say by their text what went wrong; the status follows from it.
Response completionFailure(const platform::Error& e) {
  const std::string& text = e.message;
  // Matching is by substring and the first hit wins, so rewording an error in executeTask can
  // change its status. For example "wishlist item is not unlocked" holds "unlocked" and gives 400,
  // while the fixed part of "error checking wishlist unlock status: ..." holds only "unlock" and
  // falls through to 500.
  if (text.find("not found") != std::string::npos) return sendErrorWithCORS(text, 404);
  if (text.find("unlocked") != std::string::npos || text.find("required") != std::string::npos) {
    return sendErrorWithCORS(text, 400);
  }
  logf("Error executing task: {}", text);
  return sendErrorWithCORS(fmt::format("Error executing task: {}", text), 500);
}

Response completion(App& app, const Request& req, core::UserId user_id, bool and_delete) {
  std::optional<int64_t> task_id = platform::parseInt64(req.pathVar("id"));
  if (!task_id) return sendErrorWithCORS("Invalid task ID", 400);

  Result<CompleteTaskRequest> body = parseCompleteTaskRequest(req.body());
  if (!body) {
    logf("Error decoding complete task request: {}", body.error().message);
    return sendErrorWithCORS("Invalid request body", 400);
  }

  if (Status done = executeTask(app, *task_id, *user_id, *body); !done) {
    return completionFailure(done.error());
  }

  // Runs as a statement of its own after executeTask has committed: a 500 from here says that the
  // delete failed, not that the completion was undone.
  if (and_delete) {
    Status deleted = app.DB->exec(
        [&](pqxx::nontransaction& tx) { return markTaskDeleted(tx, *task_id, *user_id); });
    if (!deleted) {
      logf("Error deleting task: {}", deleted.error().message);
      return sendErrorWithCORS(fmt::format("Error deleting task: {}", deleted.error().message),
                               500);
    }
  }

  // The task list goes from its rows straight into the body; a failure drops what was written.
  const platform::TimeZone zone = core::zoneOrUtc();
  std::string text;
  platform::JsonWriter out(text);
  out.beginObject();
  out.member("success", true);
  out.key("tasks");
  out.beginArray();
  Status read = app.DB->exec([&](pqxx::nontransaction& tx) -> Status {
    return eachTaskListRow(
        tx, *user_id, [](const std::string& err) { logf("Error scanning task: {}", err); },
        [&](const Task& t) { writeTask(out, t, zone); });
  });
  // The completion is already committed, so a failed read still answers 200, with a fixed message
  // in place of the list.
  if (!read) {
    logf("Error querying tasks: {}", read.error().message);
    logf("Error fetching tasks after completion: {}", read.error().message);
    return core::jsonWithCORS(
        200, platform::Json{{"success", true},
                            {"message", and_delete ? "Task completed and deleted successfully"
                                                   : "Task completed successfully"}});
  }
  out.endArray();
  out.endObject();
  text += '\n';
  return core::jsonTextWithCORS(200, std::move(text));
}

}  // namespace

Response completeTaskHandler(App& app, const Request& req, core::UserId user_id) {
  return completion(app, req, user_id, false);
}

Response completeAndDeleteTaskHandler(App& app, const Request& req, core::UserId user_id) {
  return completion(app, req, user_id, true);
}

Response postponeTaskHandler(App& app, const Request& req, core::UserId user_id) {
  std::optional<int64_t> task_id = platform::parseInt64(req.pathVar("id"));
  if (!task_id) return sendErrorWithCORS("Invalid task ID", 400);

  // The body is read before the task is looked at, so a bad body answers 400 for any task.
  Result<platform::OrderedJson> object = platform::parseJsonObject(req.body());
  // A parse error is carried over into the same Result, so broken JSON and a next_show_at of the
  // wrong type share the one check below.
  Result<std::optional<std::string>> next_show_text =
      object ? platform::getOptionalString(*object, "next_show_at")
             : Result<std::optional<std::string>>(object.error());
  if (!next_show_text) {
    logf("Error decoding postpone task request: {}", next_show_text.error().message);
    return sendErrorWithCORS("Invalid request body", 400);
  }

  // The update below neither looks at the deleted flag nor reports how many rows it changed, so a
  // task that may not be postponed has to be refused here.
  if (std::optional<Response> refused =
          refuseUnlessOwnTask(app, *task_id, *user_id, TaskScope::kLive)) {
    return std::move(*refused);
  }

  // Missing, null and the empty text all clear the next show time.
  std::optional<platform::Instant> next_show_at;
  // The Result was checked above: the first star yields the optional, the second its text.
  if (*next_show_text && !(*next_show_text)->empty()) {
    Result<platform::Instant> parsed = platform::parseRFC3339(**next_show_text);
    if (!parsed) {
      logf("Error parsing next_show_at: {}", parsed.error().message);
      return sendErrorWithCORS("Invalid date format. Use RFC3339 format", 400);
    }
    next_show_at = *parsed;
  }

  Status updated = app.DB->exec([&](pqxx::nontransaction& tx) {
    return updateTaskNextShowAt(tx, *task_id, *user_id, next_show_at);
  });
  if (!updated) {
    logf("Error updating next_show_at: {}", updated.error().message);
    return sendErrorWithCORS(
        fmt::format("Error updating next_show_at: {}", updated.error().message), 500);
  }
  return core::jsonWithCORS(
      200, platform::Json{{"success", true}, {"message", "Task postponed successfully"}});
}

}  // namespace zentrik::tasks

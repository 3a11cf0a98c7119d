/*
 * Both draft routes run through one shared function that checks the path id, then ownership, then
 * the body, fills in a default progression value where the route's rules ask for it, and writes
 * the draft and its chosen subtasks in one transaction. The parsed request is the state handed
 * along: parsing fills it, the route adjusts it, and the transaction only reads it. A failed write
 * comes back as text that is already logged and ready to send, so the caller adds wording of its
 * own only for a failed begin or commit.
 */
#include "tasks/drafts.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/reply.h"
#include "platform/db/pool.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/numbers.h"
#include "tasks/drafts_store.h"
#include "tasks/task_completion.h"
#include "tasks/task_completion_store.h"
#include "tasks/task_model.h"

namespace zentrik::tasks {
namespace {

using core::sendErrorWithCORS;
using platform::Error;
using platform::logf;
using platform::Result;
using platform::Status;

// A failed step: its text is logged and answered with 500.
Error stepFailed(std::string_view what, const Error& e) {
  // The step's name is joined to the database text here because saveDraft sends this message to
  // the client unchanged.
  std::string text = fmt::format("{}: {}", what, e.message);
  logf("{}", text);
  Error out;
  out.message = std::move(text);
  return out;
}

// The two routes differ only in these rules.
enum class DraftRoute { kSave, kEndOfDay };

// Writes the draft inside the open transaction. Each failure carries its answer text.
Status writeDraft(pqxx::transaction_base& tx, DraftRoute route, int64_t task_id, int64_t user_id,
                  const SaveDraftRequest& body) {
  const bool clear = body.clear_progression_value.value_or(false);

  // There are two layers: the Result fails when the query fails, while the optional inside is
  // empty when the task has no draft. That is why the id is read with a double dereference below.
  Result<std::optional<int64_t>> existing = selectDraftIdOfTask(tx, task_id);
  if (!existing) return stepFailed("Error checking draft existence", existing.error());

  int64_t draft_id = 0;
  // The clear flag has no effect in this branch: a body with value 5 and clear set stores 5 in a
  // new draft, but NULL in an existing one on either route.
  if (!*existing) {
    // A new draft takes the value as given: there is nothing stored yet to clear.
    Result<int64_t> inserted =
        insertDraft(tx, task_id, user_id, body.progression_value,
                    route == DraftRoute::kEndOfDay || body.auto_complete.value_or(false));
    if (!inserted) return stepFailed("Error creating draft", inserted.error());
    draft_id = *inserted;
  } else {
    draft_id = **existing;
    // Stays empty when a plain save names no value, no clear and no flag. The draft row, including
    // its updated_at, is then left untouched, even if the subtasks are replaced below.
    std::optional<DraftUpdate> update;
    if (route == DraftRoute::kEndOfDay) {
      // The value is always rewritten, so an earlier value of the draft is not kept.
      update = DraftUpdate{clear ? std::nullopt : body.progression_value, false, true};
    } else if (clear) {
      // Clear wins over a value sent in the same body. An absent flag is passed on as nullopt,
      // which keeps the stored one.
      update = DraftUpdate{std::nullopt, false, body.auto_complete};
    } else if (body.auto_complete) {
      // A missing value keeps the stored one here: with 5 stored, a body of only auto_complete
      // false switches the flag off and leaves 5. With the flag true, a missing value gets this
      // far only if the task has no progression base.
      update = DraftUpdate{body.progression_value, true, body.auto_complete};
    } else if (body.progression_value) {
      update = DraftUpdate{body.progression_value, false, std::nullopt};
    }
    if (update) {
      if (Status s = updateDraft(tx, draft_id, *update); !s) {
        return stepFailed("Error updating draft", s.error());
      }
    }
    // Removing the old choice first makes the inserts below a replacement, not an addition. An
    // empty list passes this test but not the next one, so it leaves the draft without subtasks.
    if (body.children_task_ids) {
      if (Status s = deleteDraftSubtasks(tx, draft_id); !s) {
        return stepFailed("Error deleting old draft subtasks", s.error());
      }
    }
  }

  if (body.children_task_ids && !body.children_task_ids->empty()) {
    const std::vector<int64_t>& wanted = *body.children_task_ids;
    Result<std::vector<int64_t>> live = selectLiveSubtaskIds(tx, task_id, wanted);
    if (!live) return stepFailed("Error validating subtasks", live.error());
    // In the list's order; ids that are no live subtask of this task are dropped silently.
    for (int64_t id : wanted) {
      // For a list of 7, 9, 7 where 9 is deleted, only 7 passes. It is inserted twice, and the
      // second insert does nothing.
      if (std::find(live->begin(), live->end(), id) == live->end()) continue;
      if (Status s = insertDraftSubtask(tx, draft_id, id); !s) {
        return stepFailed("Error inserting draft subtask", s.error());
      }
    }
  }
  return {};
}

Response saveDraft(App& app, const Request& req, core::UserId user_id, DraftRoute route) {
  std::optional<int64_t> task_id = platform::parseInt64(req.pathVar("id"));
  if (!task_id) return sendErrorWithCORS("Invalid task ID", 400);

  // Ownership comes before the body, so a foreign task answers 404 whatever the body holds.
  if (std::optional<Response> refused =
          refuseUnlessOwnTask(app, *task_id, *user_id, TaskScope::kLive)) {
    return std::move(*refused);
  }

  Result<SaveDraftRequest> parsed = parseSaveDraftRequest(req.body());
  if (!parsed) {
    logf("Error decoding save draft request: {}", parsed.error().message);
    return sendErrorWithCORS("Invalid request body", 400);
  }
  SaveDraftRequest body = std::move(*parsed);
  // Overrides whatever the body sent, even an explicit false.
  if (route == DraftRoute::kEndOfDay) body.auto_complete = true;

  // An auto-complete draft without a value counts as one full completion: the base stands in.
  const bool clear = body.clear_progression_value.value_or(false);
  // An explicit 0 counts as a value, so the base is not read for it. With a base of 10, a plain
  // save of auto_complete true without a value stores 10, but with clear also set it stores NULL.
  const bool wants_base = route == DraftRoute::kEndOfDay ? !body.progression_value && !clear
                                                         : body.auto_complete.value_or(false) &&
                                                               !body.progression_value && !clear;
  if (wants_base) {
    Result<std::optional<double>> base = app.DB->exec(
        [&](pqxx::nontransaction& tx) { return selectTaskProgressionBase(tx, *task_id); });
    if (!base) {
      logf("Error fetching task progression_base: {}", base.error().message);
      return sendErrorWithCORS(
          fmt::format("Error fetching task progression_base: {}", base.error().message), 500);
    }
    // A task without a base leaves the value empty: the end-of-day route then writes NULL, and a
    // plain save keeps what is stored.
    if (*base) body.progression_value = **base;
  }

  // The two flags tell the failing stage apart, since the status alone does not: began still false
  // means the callback never ran, and body_done true beside a failed status means the writes
  // succeeded but the commit did not.
  bool began = false;
  bool body_done = false;
  Status saved = app.DB->transaction([&](pqxx::work& tx) -> Status {
    began = true;
    Status s = writeDraft(tx, route, *task_id, *user_id, body);
    body_done = s.ok();
    return s;
  });
  if (!saved) {
    std::string text = saved.error().message;
    // The body's own failures were logged with their answer text; what is left is the begin
    // or the commit.
    if (!began) {
      text = fmt::format("Error beginning transaction: {}", text);
      logf("{}", text);
    } else if (body_done) {
      text = fmt::format("Error committing transaction: {}", text);
      logf("{}", text);
    }
    return sendErrorWithCORS(text, 500);
  }

  return core::jsonWithCORS(
      200, platform::Json{
               {"success", true},
               {"message", route == DraftRoute::kEndOfDay ? "Task will be completed at end of day"
                                                          : "Draft saved successfully"}});
}

}  // namespace

// Stops at the first field that cannot be read, so a caller never gets a half-filled request.
// Fields stay optional instead of defaulting to false, because writeDraft treats an absent
// auto_complete (keep the flag) differently from false (switch it off).
Result<SaveDraftRequest> parseSaveDraftRequest(std::string_view body) {
  Result<platform::OrderedJson> object = platform::parseJsonObject(body);
  if (!object) return std::move(object).error();
  SaveDraftRequest req;
  auto value = platform::getOptionalDouble(*object, "progression_value");
  if (!value) return std::move(value).error();
  req.progression_value = *value;
  auto clear = platform::getOptionalBool(*object, "clear_progression_value");
  if (!clear) return std::move(clear).error();
  req.clear_progression_value = *clear;
  auto ids = readTaskIdList(*object, "children_task_ids");
  if (!ids) return std::move(ids).error();
  req.children_task_ids = std::move(*ids);
  auto auto_complete = platform::getOptionalBool(*object, "auto_complete");
  if (!auto_complete) return std::move(auto_complete).error();
  req.auto_complete = *auto_complete;
  return req;
}

Response saveTaskDraftHandler(App& app, const Request& req, core::UserId user_id) {
  return saveDraft(app, req, user_id, DraftRoute::kSave);
}

Response completeTaskAtEndOfDayHandler(App& app, const Request& req, core::UserId user_id) {
  return saveDraft(app, req, user_id, DraftRoute::kEndOfDay);
}

}  // namespace zentrik::tasks

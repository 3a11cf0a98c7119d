#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/result.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::tasks {

using platform::http::Request;
using platform::http::Response;
using server::App;

// The body of both draft routes; a missing key and null mean the same.
struct SaveDraftRequest {
  std::optional<double> progression_value;
  std::optional<bool> clear_progression_value;
  // Present (also []) replaces the draft's chosen subtasks; absent keeps them.
  std::optional<std::vector<int64_t>> children_task_ids;
  std::optional<bool> auto_complete;
};

platform::Result<SaveDraftRequest> parseSaveDraftRequest(std::string_view body);

// PUT /api/tasks/{id}/draft: creates or changes the task's draft (value, chosen subtasks,
// auto-complete flag) in one transaction.
Response saveTaskDraftHandler(App& app, const Request& req, server::UserId user_id);

// POST /api/tasks/{id}/complete-at-end-of-day: the same with the auto-complete flag forced on,
// and a value that falls back to the task's progression base.
Response completeTaskAtEndOfDayHandler(App& app, const Request& req, server::UserId user_id);

}  // namespace zentrik::tasks

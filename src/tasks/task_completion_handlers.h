#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::tasks {

using platform::http::Request;
using platform::http::Response;
using server::App;

// POST /api/tasks/{id}/complete: completes the caller's task and answers with the caller's task
// list.
Response completeTaskHandler(App& app, const Request& req, server::UserId user_id);
// POST /api/tasks/{id}/complete-and-delete: the same, then soft-deletes the task.
Response completeAndDeleteTaskHandler(App& app, const Request& req, server::UserId user_id);
// POST /api/tasks/{id}/postpone: sets or clears the next show time, nothing else.
Response postponeTaskHandler(App& app, const Request& req, server::UserId user_id);

}  // namespace zentrik::tasks

#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::tasks {

using platform::http::Request;
using platform::http::Response;
using server::App;

// GET /api/tasks: the caller's task list.
Response getTasksHandler(App& app, const Request& req, server::UserId user_id);
// GET /api/tasks/{id}: one task of the caller with everything the task form needs.
Response getTaskDetailHandler(App& app, const Request& req, server::UserId user_id);
// DELETE /api/tasks/{id}: soft-deletes one task of the caller (its subtasks and links stay).
Response deleteTaskHandler(App& app, const Request& req, server::UserId user_id);
// POST /api/tasks: creates a task with its rewards, subtasks and links in one transaction; 201.
Response createTaskHandler(App& app, const Request& req, server::UserId user_id);
// PUT /api/tasks/{id}: replaces a task of the caller with the body (not a patch).
Response updateTaskHandler(App& app, const Request& req, server::UserId user_id);

}  // namespace zentrik::tasks

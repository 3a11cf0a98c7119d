#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::journal {

// GET /projects
platform::http::Response getProjectsHandler(server::App& app, const platform::http::Request& req,
                                            server::UserId user_id);
// POST /project/priority
platform::http::Response setProjectPriorityHandler(server::App& app,
                                                   const platform::http::Request& req,
                                                   server::UserId user_id);
// POST /project/color
platform::http::Response setProjectColorHandler(server::App& app,
                                                const platform::http::Request& req,
                                                server::UserId user_id);
// POST /project/move: rename, or merge into the caller's live project of the new name.
platform::http::Response moveProjectHandler(server::App& app, const platform::http::Request& req,
                                            server::UserId user_id);
// POST /project/delete
platform::http::Response deleteProjectHandler(server::App& app, const platform::http::Request& req,
                                              server::UserId user_id);
// POST /project/create
platform::http::Response createProjectHandler(server::App& app, const platform::http::Request& req,
                                              server::UserId user_id);
// GET /api/group-suggestions
platform::http::Response getGroupSuggestionsHandler(server::App& app,
                                                    const platform::http::Request& req,
                                                    server::UserId user_id);

}  // namespace zentrik::journal

#pragma once

#include "core/app.h"
#include "core/handler.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace zentrik::journal {

// GET /projects
platform::http::Response getProjectsHandler(core::App& app, const platform::http::Request& req,
                                            core::UserId user_id);
// GET /projects from the network thread: the same answer, or the handler above when it cannot
// be read there.
void getProjectsFromNetworkThread(core::App& app, const platform::http::Request& req,
                                  core::UserId user_id, platform::http::DeferredReply reply);
// POST /project/priority
platform::http::Response setProjectPriorityHandler(core::App& app,
                                                   const platform::http::Request& req,
                                                   core::UserId user_id);
// POST /project/color
platform::http::Response setProjectColorHandler(core::App& app, const platform::http::Request& req,
                                                core::UserId user_id);
// POST /project/move: rename, or merge into the caller's live project of the new name.
platform::http::Response moveProjectHandler(core::App& app, const platform::http::Request& req,
                                            core::UserId user_id);
// POST /project/delete
platform::http::Response deleteProjectHandler(core::App& app, const platform::http::Request& req,
                                              core::UserId user_id);
// POST /project/create
platform::http::Response createProjectHandler(core::App& app, const platform::http::Request& req,
                                              core::UserId user_id);
// GET /api/group-suggestions
platform::http::Response getGroupSuggestionsHandler(core::App& app,
                                                    const platform::http::Request& req,
                                                    core::UserId user_id);

}  // namespace zentrik::journal

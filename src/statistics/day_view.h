#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/time.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::statistics {

using platform::http::Request;
using platform::http::Response;
using server::App;

// GET /api/today-entries (query `project`, `date`): the caller's entries of one day with their
// nodes of that day, newest first; on today's date the auto-complete drafts come first as draft
// entries.
Response getTodayEntriesHandler(App& app, const Request& req, server::UserId user_id);
// The same at a given moment ("today" follows `now`).
Response getTodayEntriesHandler(App& app, const Request& req, server::UserId user_id,
                                platform::Instant now);

}  // namespace zentrik::statistics

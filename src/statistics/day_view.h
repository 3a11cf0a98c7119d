#pragma once

#include "core/app.h"
#include "core/handler.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/time.h"

namespace zentrik::statistics {

using core::App;
using platform::http::Request;
using platform::http::Response;

// GET /api/today-entries (query `project`, `date`): the caller's entries of one day with their
// nodes of that day, newest first; on today's date the auto-complete drafts come first as draft
// entries.
Response getTodayEntriesHandler(App& app, const Request& req, core::UserId user_id);
// The same at a given moment ("today" follows `now`).
Response getTodayEntriesHandler(App& app, const Request& req, core::UserId user_id,
                                platform::Instant now);

}  // namespace zentrik::statistics

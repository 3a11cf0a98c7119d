#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::vocabulary {

// GET /api/test/words?config_id=N: the words of one test of the caller's configuration, weak
// words first, then hard ones, then stale ones, at most the configuration's word count.
platform::http::Response getTestWordsHandler(server::App& app, const platform::http::Request& req,
                                             server::UserId user_id);

// POST /api/test/progress: stores the absolute counters and times of a finished test, all or
// nothing.
platform::http::Response updateTestProgressHandler(server::App& app,
                                                   const platform::http::Request& req,
                                                   server::UserId user_id);

}  // namespace zentrik::vocabulary

#pragma once

#include <cstdint>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::integrations {

inline constexpr const char* kTodoistCallbackPath = "/api/integrations/todoist/oauth/callback";

// POST /webhook/todoist (public, for Todoist): a completed task of a connected Todoist account
// becomes a score message of its user, echoed to the user's Telegram chat when it held a token.
// The sender must prove TODOIST_WEBHOOK_SECRET (HMAC of the body, or the secret itself). Always
// answers 200 with {"ok": ...}.
platform::http::Response todoistWebhookHandler(server::App& app,
                                               const platform::http::Request& req);
// OPTIONS /webhook/todoist: the preflight, after the same trace of the request. Never blocks.
platform::http::Response todoistWebhookPreflight(const platform::http::Request& req);

// What a webhook body larger than the route's cap is answered with (as an unreadable body).
platform::http::Response todoistWebhookTooLarge();
inline constexpr uint64_t kTodoistWebhookBodyLimit = 1024 * 1024;

// GET /api/integrations/todoist/oauth/connect (protected, GET only): the authorize URL with a
// signed state of the caller.
platform::http::Response todoistOAuthConnectHandler(server::App& app,
                                                    const platform::http::Request& req,
                                                    server::UserId user_id);

// GET /api/integrations/todoist/oauth/callback (root router, GET only): stores the connection of
// the state's user; every outcome is a 307 to the front end.
platform::http::Response todoistOAuthCallbackHandler(server::App& app,
                                                     const platform::http::Request& req);

// GET /api/integrations/todoist/status (protected).
platform::http::Response getTodoistStatusHandler(server::App& app,
                                                 const platform::http::Request& req,
                                                 server::UserId user_id);

// DELETE /api/integrations/todoist/disconnect (protected).
platform::http::Response todoistDisconnectHandler(server::App& app,
                                                  const platform::http::Request& req,
                                                  server::UserId user_id);

}  // namespace zentrik::integrations

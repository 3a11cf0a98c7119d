#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::journal {

// POST /message/post (the caller's message) and POST /webhook/message/post (messages without an
// owner; the caller must send the shared secret MESSAGE_WEBHOOK_SECRET in "X-Webhook-Secret").
platform::http::Response messagePostHandler(server::App& app, const platform::http::Request& req);

// PUT /api/entries/{id}: new text, nodes read again from it.
platform::http::Response updateEntryHandler(server::App& app, const platform::http::Request& req,
                                            server::UserId user_id);

// DELETE /api/entries/{id}.
platform::http::Response deleteEntryHandler(server::App& app, const platform::http::Request& req,
                                            server::UserId user_id);

}  // namespace zentrik::journal

#pragma once

#include "core/app.h"
#include "core/handler.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace zentrik::journal {

// POST /message/post (the caller's message) and POST /webhook/message/post (messages without an
// owner; the caller must send the shared secret MESSAGE_WEBHOOK_SECRET in "X-Webhook-Secret").
platform::http::Response messagePostHandler(core::App& app, const platform::http::Request& req);

// PUT /api/entries/{id}: new text, nodes read again from it.
platform::http::Response updateEntryHandler(core::App& app, const platform::http::Request& req,
                                            core::UserId user_id);

// DELETE /api/entries/{id}.
platform::http::Response deleteEntryHandler(core::App& app, const platform::http::Request& req,
                                            core::UserId user_id);

}  // namespace zentrik::journal

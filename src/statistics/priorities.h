#pragma once

#include <cstdint>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/result.h"
#include "platform/time.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::statistics {

// Stores the ISO week of `now` in TIMEZONE as the user's latest confirmation (read back by
// isPrioritiesConfirmedForUser of priority_confirmation.h).
platform::Status setPrioritiesConfirmed(server::App& app, int64_t user_id,
                                        platform::Instant now = platform::now());

// POST /priorities/confirm: saves the priorities of the caller's projects in one transaction,
// marks the week confirmed and, at the week's first confirmation, computes the caller's goals.
// The week is that of `now` in TIMEZONE.
platform::http::Response confirmPrioritiesHandler(server::App& app,
                                                  const platform::http::Request& req,
                                                  server::UserId user_id);
// The same at a given moment.
platform::http::Response confirmPrioritiesHandler(server::App& app,
                                                  const platform::http::Request& req,
                                                  server::UserId user_id, platform::Instant now);

}  // namespace zentrik::statistics

#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/time.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::statistics {

// GET /api/tracking/stats?year=&week=: the caller's week first, then every user the caller
// tracks; the current ISO week (of `now` in TIMEZONE) unless both values are given.
platform::http::Response getTrackingStatsHandler(server::App& app,
                                                 const platform::http::Request& req,
                                                 server::UserId user_id);
// The same at a given moment.
platform::http::Response getTrackingStatsHandler(server::App& app,
                                                 const platform::http::Request& req,
                                                 server::UserId user_id, platform::Instant now);
// POST /api/tracking/invite: a one-hour, one-use link that lets its holder track the caller.
platform::http::Response createTrackingInviteHandler(server::App& app,
                                                     const platform::http::Request& req,
                                                     server::UserId user_id);
// GET /api/tracking/invite/{token}: who would be tracked through an open invite.
platform::http::Response getTrackingInviteInfoHandler(server::App& app,
                                                      const platform::http::Request& req);
// POST /api/tracking/invite/{token}/accept: the caller starts tracking the invite's creator.
platform::http::Response acceptTrackingInviteHandler(server::App& app,
                                                     const platform::http::Request& req,
                                                     server::UserId user_id);
// GET /api/tracking/access: who tracks the caller and whom the caller tracks.
platform::http::Response getTrackingAccessHandler(server::App& app,
                                                  const platform::http::Request& req,
                                                  server::UserId user_id);
// DELETE /api/tracking/trackers/{id}: ends a relation in which the caller is tracked.
platform::http::Response deleteTrackingTrackerHandler(server::App& app,
                                                      const platform::http::Request& req,
                                                      server::UserId user_id);
// DELETE /api/tracking/tracked/{id}: ends a relation in which the caller tracks.
platform::http::Response deleteTrackingTrackedHandler(server::App& app,
                                                      const platform::http::Request& req,
                                                      server::UserId user_id);

}  // namespace zentrik::statistics

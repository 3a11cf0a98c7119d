#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::integrations {

inline constexpr const char* kFitbitCallbackPath = "/api/integrations/fitbit/oauth/callback";

// GET /api/integrations/fitbit/oauth/connect (protected, GET only): the authorize URL with a
// signed state of the caller.
platform::http::Response fitbitOAuthConnectHandler(server::App& app,
                                                   const platform::http::Request& req,
                                                   server::UserId user_id);

// GET /api/integrations/fitbit/oauth/callback (root router, GET only): stores the connection of
// the state's user with both tokens sealed; every outcome is a 307 to the front end.
platform::http::Response fitbitOAuthCallbackHandler(server::App& app,
                                                    const platform::http::Request& req);

// GET /api/integrations/fitbit/status (protected): connected or not, with the six bindings.
platform::http::Response getFitbitStatusHandler(server::App& app,
                                                const platform::http::Request& req,
                                                server::UserId user_id);

// DELETE /api/integrations/fitbit/disconnect (protected): removes the connection and its
// bindings; the day statistics stay.
platform::http::Response fitbitDisconnectHandler(server::App& app,
                                                 const platform::http::Request& req,
                                                 server::UserId user_id);

// PUT /api/integrations/fitbit/bindings, .../bindings/steps and .../bindings/floors (protected):
// all six bindings, or the three of one count; each named task must be a live task of the
// caller and each goal subtask a live child of its goal task. A key left out clears its binding.
platform::http::Response updateFitbitBindingsHandler(server::App& app,
                                                     const platform::http::Request& req,
                                                     server::UserId user_id);
platform::http::Response updateFitbitStepsBindingsHandler(server::App& app,
                                                          const platform::http::Request& req,
                                                          server::UserId user_id);
platform::http::Response updateFitbitFloorsBindingsHandler(server::App& app,
                                                           const platform::http::Request& req,
                                                           server::UserId user_id);

// POST /api/integrations/fitbit/sync (protected): syncs the caller's day at once.
platform::http::Response fitbitSyncHandler(server::App& app, const platform::http::Request& req,
                                           server::UserId user_id);

// GET /api/integrations/fitbit/stats[?date=YYYY-MM-DD] (protected): the stored counts and goals
// of a day (today in TIMEZONE by default), with default goals where none is stored.
platform::http::Response getFitbitStatsHandler(server::App& app, const platform::http::Request& req,
                                               server::UserId user_id);

}  // namespace zentrik::integrations

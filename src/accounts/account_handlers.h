#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::accounts {

// POST /api/auth/register (public): creates an account and answers a token pair.
platform::http::Response registerHandler(server::App& app, const platform::http::Request& req);
// POST /api/auth/login (public): checks e-mail and password and answers a token pair.
platform::http::Response loginHandler(server::App& app, const platform::http::Request& req);
// POST /api/auth/refresh (public): exchanges a refresh token, once, for a new pair.
platform::http::Response refreshTokenHandler(server::App& app, const platform::http::Request& req);
// POST /api/auth/logout (protected): removes every refresh token of the caller.
platform::http::Response logoutHandler(server::App& app, const platform::http::Request& req,
                                       server::UserId user_id);
// GET /api/auth/me (protected): the caller's account.
platform::http::Response getMeHandler(server::App& app, const platform::http::Request& req,
                                      server::UserId user_id);

}  // namespace zentrik::accounts

#pragma once

#include "core/app.h"
#include "core/handler.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace zentrik::accounts {

// POST /api/auth/register (public): creates an account and answers a token pair.
platform::http::Response registerHandler(core::App& app, const platform::http::Request& req);
// POST /api/auth/login (public): checks e-mail and password and answers a token pair.
platform::http::Response loginHandler(core::App& app, const platform::http::Request& req);
// POST /api/auth/refresh (public): exchanges a refresh token, once, for a new pair.
platform::http::Response refreshTokenHandler(core::App& app, const platform::http::Request& req);
// POST /api/auth/logout (protected): removes every refresh token of the caller.
platform::http::Response logoutHandler(core::App& app, const platform::http::Request& req,
                                       core::UserId user_id);
// GET /api/auth/me (protected): the caller's account.
platform::http::Response getMeHandler(core::App& app, const platform::http::Request& req,
                                      core::UserId user_id);

}  // namespace zentrik::accounts

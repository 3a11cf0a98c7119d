#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::wishlist {

using platform::http::Request;
using platform::http::Response;
using server::App;

// GET /api/wishlist: the caller's open wishes, unlocked and locked in their fixed orders, and the
// number of completed ones.
Response getWishlistHandler(App& app, const Request& req, server::UserId user_id);
// GET /api/wishlist/completed: the caller's completed (and rejected) wishes, highest price first.
Response getWishlistCompletedHandler(App& app, const Request& req, server::UserId user_id);
// POST /api/wishlist/calculate-weeks: the weeks text of a point condition being edited.
Response calculateWeeksHandler(App& app, const Request& req, server::UserId user_id);
// GET /api/wishlist/{id}: one wish the caller may see, with its conditions and progress.
Response getWishlistItemHandler(App& app, const Request& req, server::UserId user_id);
// POST /api/wishlist: a new personal wish with the caller's conditions; the wish as listed.
Response createWishlistHandler(App& app, const Request& req, server::UserId user_id);
// PUT /api/wishlist/{id}: the wish's fields and the caller's own conditions of it replaced.
Response updateWishlistHandler(App& app, const Request& req, server::UserId user_id);
// DELETE /api/wishlist/{id}: soft-deletes the wish (its conditions, tasks and image stay).
Response deleteWishlistHandler(App& app, const Request& req, server::UserId user_id);

}  // namespace zentrik::wishlist

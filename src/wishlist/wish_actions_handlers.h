#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::wishlist {

using platform::http::Request;
using platform::http::Response;
using server::App;

// The end states of a wish, for its owner and the owner and members of its board. None looks at
// the wish's current state: each route does its writes again.

// POST /api/wishlist/{id}/complete: marks the wish completed (the unlock rule is not asked) and
// applies its reward policy to every other live task linked to it, sparing the caller's own.
Response completeWishlistHandler(App& app, const Request& req, server::UserId user_id);
// POST /api/wishlist/{id}/uncomplete: makes the wish open again; removed tasks stay removed.
Response uncompleteWishlistHandler(App& app, const Request& req, server::UserId user_id);
// POST /api/wishlist/{id}/reject: marks the wish completed and rejected and soft-deletes every
// live task linked to it, of every user, without any reward policy.
Response rejectWishlistHandler(App& app, const Request& req, server::UserId user_id);

// POST /api/wishlist/{id}/copy: for the wish's owner only, an open copy named "<name> (копия)"
// on the same board, with every condition of the source (all now the caller's) and a picture
// file of its own; the copy as the list shows it.
Response copyWishlistHandler(App& app, const Request& req, server::UserId user_id);

}  // namespace zentrik::wishlist

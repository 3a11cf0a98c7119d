#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::boards {

using platform::http::Request;
using platform::http::Response;
using server::App;

// The wishes on a wish board, for its owner and its members.

// GET /api/wishlist/boards/{boardId}/items: the board's open wishes, unlocked (by price) and
// locked (waiting for points first, then for tasks, each by the lock ordering key), with the
// number of completed ones.
Response getBoardItemsHandler(App& app, const Request& req, server::UserId user_id);

// POST /api/wishlist/boards/{boardId}/items: a new wish on the board, owned by the board's owner,
// the caller as its author and the owner of its conditions; 201 with {"id": ...}.
Response createBoardItemHandler(App& app, const Request& req, server::UserId user_id);

// GET /api/wishlist/boards/{boardId}/completed: the board's completed and rejected wishes,
// highest price first.
Response getBoardCompletedHandler(App& app, const Request& req, server::UserId user_id);

}  // namespace zentrik::boards

#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::boards {

using platform::http::Request;
using platform::http::Response;
using server::App;

// Shopping items, for the owner and the members of their board alike.
// GET and POST /api/shopping/boards/{boardId}/items.
Response getShoppingItemsHandler(App& app, const Request& req, server::UserId user_id);
Response createShoppingItemHandler(App& app, const Request& req, server::UserId user_id);
// GET, PUT and DELETE /api/shopping/items/{id}.
Response getShoppingItemHandler(App& app, const Request& req, server::UserId user_id);
Response updateShoppingItemHandler(App& app, const Request& req, server::UserId user_id);
Response deleteShoppingItemHandler(App& app, const Request& req, server::UserId user_id);
// POST /api/shopping/items/{id}/complete: one purchase, which moves a repeating item on in
// proportion to the volume bought and retires a one-off item.
Response completeShoppingItemHandler(App& app, const Request& req, server::UserId user_id);
// POST /api/shopping/items/{id}/postpone: sets or clears the next show time.
Response postponeShoppingItemHandler(App& app, const Request& req, server::UserId user_id);

// Purchase history and group suggestions.
// GET /api/shopping/items/{id}/history: the ten latest purchases, also of a retired item.
Response getShoppingItemHistoryHandler(App& app, const Request& req, server::UserId user_id);
// DELETE /api/shopping/history/{id}: removes one wrong purchase record.
Response deleteShoppingItemHistoryHandler(App& app, const Request& req, server::UserId user_id);
// GET /api/shopping/groups: the group names in use on the caller's boards.
Response getShoppingGroupSuggestionsHandler(App& app, const Request& req, server::UserId user_id);

}  // namespace zentrik::boards

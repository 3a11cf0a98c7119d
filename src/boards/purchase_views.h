#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::boards {

using platform::http::Request;
using platform::http::Response;
using server::App;

// GET /api/purchase/boards-info: the caller's shopping boards with the item groups a purchase
// task can be narrowed to.
Response getPurchaseBoardsInfoHandler(App& app, const Request& req, server::UserId user_id);

// GET /api/purchase/items/{purchaseConfigId}: the live items that the caller's purchase
// configuration covers, on the boards the caller can still use.
Response getPurchaseItemsHandler(App& app, const Request& req, server::UserId user_id);

}  // namespace zentrik::boards

/*
 * Declares the request handlers for boards that users share through invites, one set for wish
 * boards and a matching set for shopping boards. Each handler is a free function that takes the
 * shared App and one Request and gives back a complete Response, so no state is kept between calls
 * at this level and failures have to be expressed in the Response too. The two sets mirror each
 * other name for name, so a change to a rule or message in one normally needs the same change in
 * its twin.
 */
#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"

namespace zentrik::boards {

using platform::http::Request;
using platform::http::Response;
using server::App;

// Wish boards, under /api/wishlist/boards and /api/wishlist/invite/{token}.
Response getBoardsHandler(App& app, const Request& req);
Response createBoardHandler(App& app, const Request& req);
Response getBoardHandler(App& app, const Request& req);
Response updateBoardHandler(App& app, const Request& req);
Response deleteBoardHandler(App& app, const Request& req);
Response regenerateBoardInviteHandler(App& app, const Request& req);
Response getBoardMembersHandler(App& app, const Request& req);
Response removeBoardMemberHandler(App& app, const Request& req);
Response leaveBoardHandler(App& app, const Request& req);
Response getBoardInviteInfoHandler(App& app, const Request& req);
Response joinBoardHandler(App& app, const Request& req);

// Shopping boards, under /api/shopping/boards and /api/shopping/invite/{token}: the same rules
// and client messages on their own tables.
Response getShoppingBoardsHandler(App& app, const Request& req);
Response createShoppingBoardHandler(App& app, const Request& req);
Response getShoppingBoardHandler(App& app, const Request& req);
Response updateShoppingBoardHandler(App& app, const Request& req);
Response deleteShoppingBoardHandler(App& app, const Request& req);
Response regenerateShoppingBoardInviteHandler(App& app, const Request& req);
Response getShoppingBoardMembersHandler(App& app, const Request& req);
Response removeShoppingBoardMemberHandler(App& app, const Request& req);
Response leaveShoppingBoardHandler(App& app, const Request& req);
Response getShoppingBoardInviteInfoHandler(App& app, const Request& req);
Response joinShoppingBoardHandler(App& app, const Request& req);

}  // namespace zentrik::boards

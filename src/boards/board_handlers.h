/*
 * Declares the request handlers for wish and shopping boards, two matching sets with the same
 * signatures. A handler gets the application, the request and the id of the calling user, and
 * returns a complete response, errors included. The two invite-info handlers take no user id
 * because they are open to anyone with a token.
 */
#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::boards {

using platform::http::Request;
using platform::http::Response;
using server::App;

// Wish boards, under /api/wishlist/boards and /api/wishlist/invite/{token}.
Response getBoardsHandler(App& app, const Request& req, server::UserId user_id);
Response createBoardHandler(App& app, const Request& req, server::UserId user_id);
Response getBoardHandler(App& app, const Request& req, server::UserId user_id);
// Owner only. An empty name or an absent invite_enabled leaves that value as it is.
Response updateBoardHandler(App& app, const Request& req, server::UserId user_id);
Response deleteBoardHandler(App& app, const Request& req, server::UserId user_id);
// Replaces the token and switches invites on, so earlier links stop working.
Response regenerateBoardInviteHandler(App& app, const Request& req, server::UserId user_id);
Response getBoardMembersHandler(App& app, const Request& req, server::UserId user_id);
Response removeBoardMemberHandler(App& app, const Request& req, server::UserId user_id);
// For members; the owner gets a 400 and has to delete the board instead.
Response leaveBoardHandler(App& app, const Request& req, server::UserId user_id);
Response getBoardInviteInfoHandler(App& app, const Request& req);
// Answers 201 with the board, or 400 if the caller is its owner or already a member.
Response joinBoardHandler(App& app, const Request& req, server::UserId user_id);

// Shopping boards, under /api/shopping/boards and /api/shopping/invite/{token}: the same rules
// and client messages on their own tables.
Response getShoppingBoardsHandler(App& app, const Request& req, server::UserId user_id);
Response createShoppingBoardHandler(App& app, const Request& req, server::UserId user_id);
Response getShoppingBoardHandler(App& app, const Request& req, server::UserId user_id);
Response updateShoppingBoardHandler(App& app, const Request& req, server::UserId user_id);
Response deleteShoppingBoardHandler(App& app, const Request& req, server::UserId user_id);
Response regenerateShoppingBoardInviteHandler(App& app, const Request& req, server::UserId user_id);
Response getShoppingBoardMembersHandler(App& app, const Request& req, server::UserId user_id);
Response removeShoppingBoardMemberHandler(App& app, const Request& req, server::UserId user_id);
Response leaveShoppingBoardHandler(App& app, const Request& req, server::UserId user_id);
Response getShoppingBoardInviteInfoHandler(App& app, const Request& req);
// A shopping token is looked up among shopping boards only, so it does not open a wish board.
Response joinShoppingBoardHandler(App& app, const Request& req, server::UserId user_id);

}  // namespace zentrik::boards

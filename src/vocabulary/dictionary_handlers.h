#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::vocabulary {

// GET /api/dictionaries: the caller's dictionaries with their word counts.
platform::http::Response getDictionariesHandler(server::App& app,
                                                const platform::http::Request& req,
                                                server::UserId user_id);

// POST /api/dictionaries. A failed insert answers plain text without CORS headers.
platform::http::Response addDictionaryHandler(server::App& app, const platform::http::Request& req,
                                              server::UserId user_id);

// PUT /api/dictionaries/{id}: renames the caller's dictionary; failures and "Dictionary not found"
// answer plain text.
platform::http::Response updateDictionaryHandler(server::App& app,
                                                 const platform::http::Request& req,
                                                 server::UserId user_id);

// DELETE /api/dictionaries/{id}: the dictionary with all its words and configuration links.
platform::http::Response deleteDictionaryHandler(server::App& app,
                                                 const platform::http::Request& req,
                                                 server::UserId user_id);

}  // namespace zentrik::vocabulary

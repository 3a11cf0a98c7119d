#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::vocabulary {

// GET /api/configs: the caller's test configurations by id.
platform::http::Response getConfigsHandler(server::App& app, const platform::http::Request& req,
                                           server::UserId user_id);

// POST /api/configs: a configuration with its dictionary links in one transaction. Failures after
// the transaction began answer plain text without CORS headers.
platform::http::Response addConfigHandler(server::App& app, const platform::http::Request& req,
                                          server::UserId user_id);

// PUT /api/configs/{id}: rewrites both numbers and replaces the links of the caller's
// configuration.
platform::http::Response updateConfigHandler(server::App& app, const platform::http::Request& req,
                                             server::UserId user_id);

// DELETE /api/configs/{id}.
platform::http::Response deleteConfigHandler(server::App& app, const platform::http::Request& req,
                                             server::UserId user_id);

// GET /api/configs/{id}/dictionaries: the linked dictionary ids, ascending.
platform::http::Response getConfigDictionariesHandler(server::App& app,
                                                      const platform::http::Request& req,
                                                      server::UserId user_id);

// GET /api/test-configs-and-dictionaries: both lists of the caller in one answer.
platform::http::Response getTestConfigsAndDictionariesHandler(server::App& app,
                                                              const platform::http::Request& req,
                                                              server::UserId user_id);

}  // namespace zentrik::vocabulary

#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::vocabulary {

// GET /api/words: the words of the caller's dictionaries (of `dictionary_id` when the query names
// one as a number) with the caller's progress.
platform::http::Response getWordsHandler(server::App& app, const platform::http::Request& req,
                                         server::UserId user_id);

// POST /api/words: a batch of words in one transaction; a word without dictionary goes to the
// caller's first dictionary, created as "Все слова" when the caller has none.
platform::http::Response addWordsHandler(server::App& app, const platform::http::Request& req,
                                         server::UserId user_id);

// DELETE /api/words/{id} and POST /api/words/{id}/reset-progress, for a word the caller added.
platform::http::Response deleteWordHandler(server::App& app, const platform::http::Request& req,
                                           server::UserId user_id);
platform::http::Response resetWordProgressHandler(server::App& app,
                                                  const platform::http::Request& req,
                                                  server::UserId user_id);

}  // namespace zentrik::vocabulary

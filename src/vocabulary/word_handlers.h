#pragma once

#include "core/app.h"
#include "core/handler.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace zentrik::vocabulary {

// GET /api/words: the words of the caller's dictionaries (of `dictionary_id` when the query names
// one as a number) with the caller's progress.
platform::http::Response getWordsHandler(core::App& app, const platform::http::Request& req,
                                         core::UserId user_id);

// POST /api/words: a batch of words in one transaction; a word without dictionary goes to the
// caller's first dictionary, created as "Все слова" when the caller has none.
platform::http::Response addWordsHandler(core::App& app, const platform::http::Request& req,
                                         core::UserId user_id);

// DELETE /api/words/{id} and POST /api/words/{id}/reset-progress, for a word the caller added.
platform::http::Response deleteWordHandler(core::App& app, const platform::http::Request& req,
                                           core::UserId user_id);
platform::http::Response resetWordProgressHandler(core::App& app,
                                                  const platform::http::Request& req,
                                                  core::UserId user_id);

}  // namespace zentrik::vocabulary

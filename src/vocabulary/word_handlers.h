#pragma once

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "server/app.h"

namespace zentrik::vocabulary {

// GET /api/words: the words of the caller's dictionaries (of `dictionary_id` when the query names
// one as a number) with the caller's progress.
platform::http::Response getWordsHandler(server::App& app, const platform::http::Request& req);

// POST /api/words: a batch of words in one transaction; a word without dictionary goes to the
// caller's first dictionary, created as "Все слова" when the caller has none.
platform::http::Response addWordsHandler(server::App& app, const platform::http::Request& req);

// DELETE /api/words/{id} and POST /api/words/{id}/reset-progress, for a word the caller added.
platform::http::Response deleteWordHandler(server::App& app, const platform::http::Request& req);
platform::http::Response resetWordProgressHandler(server::App& app,
                                                  const platform::http::Request& req);

}  // namespace zentrik::vocabulary

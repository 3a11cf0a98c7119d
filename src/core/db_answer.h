#pragma once

#include <string_view>
#include <utility>

#include "core/app.h"
#include "core/reply.h"
#include "platform/db/pool.h"
#include "platform/log.h"

namespace zentrik::core {

// Runs the database part of a handler, `body(tx)` giving the answer, on one pooled connection,
// each statement committing on its own. When no connection can be had (or a statement escapes its
// own handling) "<log_what>: <error>" is logged and `message` answered 500.
template <typename Body>
Response withDb(App& app, std::string_view log_what, std::string_view message, Body&& body) {
  platform::Result<Response> res =
      app.DB->exec([&](pqxx::nontransaction& tx) -> Response { return body(tx); });
  if (res) return std::move(*res);
  platform::logf("{}: {}", log_what, res.error().message);
  return sendErrorWithCORS(message, 500);
}

}  // namespace zentrik::core

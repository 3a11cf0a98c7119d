/*
 * Adapts plain handler functions to the router's callable types by binding the App and, for
 * protected routes, the caller's id. The lambdas hold the App by reference, so it must outlive
 * every handler made here.
 */
#include "core/handler.h"

#include <optional>
#include <utility>

#include "core/reply.h"

namespace zentrik::core {

platform::http::Handler withApp(App& app, PublicHandler handler) {
  return [&app, handler](Request& req) { return handler(app, req); };
}

platform::http::Handler authenticated(App& app, UserHandler handler) {
  return [&app, handler](Request& req) {
    std::optional<int64_t> user_id = getUserIDFromContext(req);
    if (!user_id) return sendErrorWithCORS("Unauthorized", 401);
    return handler(app, req, UserId(*user_id));
  };
}

platform::http::DeferredHandler authenticated(App& app, DeferredUserHandler handler) {
  return [&app, handler](Request& req, platform::http::DeferredReply reply) {
    std::optional<int64_t> user_id = getUserIDFromContext(req);
    if (!user_id) return reply(sendErrorWithCORS("Unauthorized", 401));
    // The reply is handed over to the handler, which from here on is the one to answer.
    handler(app, req, UserId(*user_id), std::move(reply));
  };
}

}  // namespace zentrik::core

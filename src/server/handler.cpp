/*
 * Adapts handlers that need the App, or the App and a user id, to the router's one-argument form;
 * the App is held by reference and must outlive them.
 */
#include "server/handler.h"

#include <optional>

#include "server/reply.h"

namespace zentrik::server {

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

}  // namespace zentrik::server

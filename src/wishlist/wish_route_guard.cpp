/*
 * Turns the path id and the caller into a WishRoute by parsing the id and asking
 * checkWishlistAccess. Callers must look at `refusal` first and return it when set; the ids are
 * meant for use only when it is empty. After a bad id both ids are still 0 and the database is not
 * asked.
 */
#include "wishlist/wish_route_guard.h"

#include <fmt/format.h>

#include "platform/db/pool.h"
#include "platform/log.h"
#include "platform/numbers.h"
#include "server/reply.h"
#include "wishlist/wishlist_reader.h"

namespace zentrik::wishlist {

WishRoute openWishRoute(server::App& app, const platform::http::Request& req,
                        server::UserId user_id) {
  WishRoute route;
  std::optional<int64_t> wish_id = platform::parseInt64(req.pathVar("id"));
  if (!wish_id) {
    route.refusal = server::sendErrorWithCORS("Invalid wishlist ID", 400);
    return route;
  }
  route.user_id = *user_id;
  route.wish_id = *wish_id;

  platform::Result<WishlistAccess> access = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return checkWishlistAccess(tx, *wish_id, *user_id); });
  // Not found is tested before the general error, which would otherwise answer a missing wish with
  // 500.
  if (!access && access.error().kind == platform::ErrorKind::kNotFound) {
    route.refusal = server::sendErrorWithCORS("Wishlist item not found", 404);
  } else if (!access) {
    std::string text = fmt::format("Error checking wishlist access: {}", access.error().message);
    platform::logf("{}", text);
    route.refusal = server::sendErrorWithCORS(text, 500);
  } else if (!access->allowed) {
    route.refusal = server::sendErrorWithCORS("Access denied", 403);
  }
  return route;
}

}  // namespace zentrik::wishlist

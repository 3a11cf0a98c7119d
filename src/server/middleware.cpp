/*
 * Guards routes in two steps that must run in this order: the first checks the bearer token and
 * stores the user id with the request, the second reads that id and looks up the administrator
 * flag. Each step either answers the request itself or hands it to `next`. Both closures keep a
 * reference to the App, which must outlive them.
 */
#include "server/middleware.h"

#include <string_view>

#include "core/reply.h"
#include "core/tokens.h"
#include "platform/db/pool.h"
#include "platform/log.h"

namespace zentrik::server {
namespace {

constexpr const char* kSelectIsAdmin = "SELECT is_admin FROM users WHERE id = $1";

// The token part of "Bearer <token>": the value must split at single spaces into exactly two
// parts, the first exactly "Bearer".
std::optional<std::string_view> bearerToken(std::string_view value) {
  size_t sp = value.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  std::string_view scheme = value.substr(0, sp);
  std::string_view token = value.substr(sp + 1);
  // `Bearer a b` is refused, and so is a doubled space after the scheme, because the remainder
  // then still holds a space.
  if (scheme != "Bearer" || token.find(' ') != std::string_view::npos) return std::nullopt;
  return token;
}

}  // namespace

platform::http::Middleware authMiddleware(core::App& app) {
  return [&app](platform::http::Request& req,
                const platform::http::Handler& next) -> platform::http::Response {
    // A browser's preflight carries no Authorization header, so this has to come before the header
    // check.
    if (req.method() == "OPTIONS") return core::corsPreflight();
    std::string_view header = req.header("Authorization");
    if (header.empty()) return core::sendErrorWithCORS("Authorization header required", 401);
    std::optional<std::string_view> token = bearerToken(header);
    if (!token) return core::sendErrorWithCORS("Invalid authorization header format", 401);
    platform::Result<core::JWTClaims> claims = core::validateAccessToken(app, *token);
    if (!claims) return core::sendErrorWithCORS("Invalid or expired token", 401);
    req.setUserId(claims->user_id);
    return next(req);
  };
}

platform::http::Middleware adminMiddleware(core::App& app) {
  return [&app](platform::http::Request& req,
                const platform::http::Handler& next) -> platform::http::Response {
    if (req.method() == "OPTIONS") return core::corsPreflight();
    std::optional<int64_t> user_id = core::getUserIDFromContext(req);
    if (!user_id) return core::sendErrorWithCORS("Unauthorized", 401);
    // Two layers keep the outcomes apart: the Result fails when the query does (500), the inner
    // optional is empty when the user has no row (404), and the bool decides between 403 and
    // passing on.
    platform::Result<std::optional<bool>> is_admin =
        app.DB->exec([&](pqxx::nontransaction& tx) -> std::optional<bool> {
          pqxx::result r = tx.exec_params(kSelectIsAdmin, *user_id);
          if (r.empty()) return std::nullopt;
          return r[0][0].as<bool>();
        });
    if (!is_admin) {
      platform::logf("Error checking admin status: {}", is_admin.error().message);
      return core::sendErrorWithCORS("Database error", 500);
    }
    if (!is_admin->has_value()) return core::sendErrorWithCORS("User not found", 404);
    if (!**is_admin) return core::sendErrorWithCORS("Forbidden: Admin access required", 403);
    return next(req);
  };
}

}  // namespace zentrik::server

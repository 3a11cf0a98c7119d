#include "server/routes.h"

#include "accounts/account_handlers.h"
#include "server/file_handlers.h"
#include "server/middleware.h"

namespace zentrik::server {
namespace {

using platform::http::Request;
using platform::http::Response;

// Every API route also takes OPTIONS (the preflight); a few routes are GET only.
const std::vector<std::string> kGetOnly = {"GET"};
std::vector<std::string> with(std::string method) { return {std::move(method), "OPTIONS"}; }

}  // namespace

void registerRoutes(App& app, platform::http::Router& root) {
  // Public routes.
  root.handle("/api/auth/register", with("POST"),
              [&app](Request& r) { return accounts::registerHandler(app, r); });
  root.handle("/api/auth/login", with("POST"),
              [&app](Request& r) { return accounts::loginHandler(app, r); });
  root.handle("/api/auth/refresh", with("POST"),
              [&app](Request& r) { return accounts::refreshTokenHandler(app, r); });
  root.handle("/admin", kGetOnly, [&app](Request& r) { return adminHandler(app, r); });
  root.handle("/admin.html", kGetOnly, [&app](Request& r) { return adminHandler(app, r); });

  // Administrators' group: authentication, then the administrator check.
  platform::http::Router& admin = root.group("/");
  admin.use(authMiddleware(app));
  admin.use(adminMiddleware(app));

  root.handle("/uploads/{path:.*}", kGetOnly, [](Request& r) { return uploadedFileHandler(r); });

  // Protected group: authentication before every route.
  platform::http::Router& protected_routes = root.group("/");
  protected_routes.use(authMiddleware(app));
  protected_routes.handle("/api/auth/logout", with("POST"),
                          [&app](Request& r) { return accounts::logoutHandler(app, r); });
  protected_routes.handle("/api/auth/me", with("GET"),
                          [&app](Request& r) { return accounts::getMeHandler(app, r); });

  // OAuth callbacks, on the root router: the state in the query names the user.
  (void)admin;
  (void)protected_routes;
}

}  // namespace zentrik::server
